#!/usr/bin/python3
"""Stands in for the system's default handler in tests.

    record_open.py LOG ADDRESS

Appends ADDRESS and a line break to LOG, so a test can see what the program
handed to the default handler.
"""

import sys

with open(sys.argv[1], "a", encoding="utf-8") as log:
    log.write(sys.argv[2] + "\n")

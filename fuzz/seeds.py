#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora: inputs taken from the tests' data
(tests/data) and a few hand-made ones per target, one file per input, into
OUT/<target>/. Usage: seeds.py SOURCE_ROOT OUT"""

import io
import json
import sys
import tarfile
from pathlib import Path


def text(value):
    # The URL data holds lone surrogates on purpose; keep them as bytes.
    return value.encode("utf-8", "surrogatepass")


def url_seeds(data):
    for case in json.loads((data / "url/urltestdata.json").read_text()):
        if isinstance(case, dict):
            yield text(case["input"])
            if case.get("base"):
                yield text(case["base"])
    for case in json.loads((data / "url/toascii.json").read_text()):
        if isinstance(case, dict):
            yield text("https://" + case["input"] + "/")


def url_inputs(data):
    for case in json.loads((data / "url/urltestdata.json").read_text()):
        if isinstance(case, dict) and not case.get("failure") and case.get("href"):
            yield text(case["href"])


def urlpattern_seeds(data):
    for case in json.loads((data / "urlpattern/urlpatterntestdata.json").read_text()):
        pattern = case.get("pattern") or []
        if not pattern or not isinstance(pattern[0], str):
            continue
        inputs = case.get("inputs") or []
        tail = "\n" + inputs[0] if inputs and isinstance(inputs[0], str) else ""
        yield text(pattern[0] + tail)
    yield b"https://app.kelmora.trade/*"
    # Plain URLs, for the patterns made of their own components.
    yield from url_inputs(data)


def manifest_seeds(_data):
    entry = {"url": "https://updates.kelmora.trade/p.tar.gz", "signature": "c2ln"}
    yield json.dumps({"version": "0.1.2", **entry}).encode()
    yield json.dumps({"name": "v1.0.0-rc.1+b", "notes": "n", "pub_date": "2026-01-02T03:04:05Z", **entry}).encode()
    yield json.dumps({"version": "1.2.3", "platforms": {"linux-x86_64": entry, "darwin-aarch64": entry}}).encode()
    yield b'{"version": "0.1.2", "version": "0.1.3"}'


def minisign_seeds(data):
    for path in sorted((data / "minisign").rglob("*")):
        if path.suffix in (".pub", ".minisig"):
            yield path.read_bytes()


def handover_seeds(_data):
    yield b"/home/user\0\0/usr/bin/kelmora-desktop\0--flag\0https://app.kelmora.trade/x"
    yield b"\0\0kelmora-desktop"
    yield b"/tmp\0\0a\0\0\0b"
    yield "/h\u00e9\0\0x\0\u2026".encode()


def assets_seeds(_data):
    for path in ("/", "/index.html", "/offline.js?v=1", "/offline.css#x", "/logo.svg", "/index",
                 "/%2e%2e/index.html", "//index.html", "/missing", "/logo.svg/\nscript-src 'self'"):
        yield path.encode()


def access_seeds(_data):
    yield b"notify\nmain\nmain\nhttps://app.kelmora.trade/trade"
    yield b"notification_permission\nmain\nlink-1\nhttps://app.kelmora.trade:443/a?b#c"
    yield b"request_notification_permission\nlink-1\nmain\nhttps://app.kelmora.trade/"
    yield b"request_notification_permission\nlink-1\nlink-1\nhttps://evil.example/"
    yield b"plugin:opener|open\nmain\nmain\nkelmora://localhost/index.html"
    yield b"notify\nmain\nmain\nblob:https://app.kelmora.trade/1"


def shorten_seeds(_data):
    yield b"\x40  Price alert: BTC above 100k  "
    yield b"\x03\xe2\x80\x83abcdef"
    yield "\x05\U0001F1EC\U0001F1E7 flag and more".encode()
    yield b"\x08\xff\xfe\xc0\x80text\xed\xa0\x80"
    yield b"\x00anything"


def href_seeds(_data):
    for href in ("/trade/BTC", "//evil.example/", "/\\evil.example", "/\t/evil", "https://evil.example/",
                 "/a?b#c", "/%2f%2fevil", ""):
        yield href.encode()


def tar(entries):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, kind, value in entries:
            info = tarfile.TarInfo(name)
            if kind == "file":
                info.size = len(value)
                info.mode = 0o755
                archive.addfile(info, io.BytesIO(value))
            else:
                info.type = {"dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE}[kind]
                info.linkname = value or ""
                info.mode = 0o755
                archive.addfile(info)
    return out.getvalue()


def package_seeds(_data):
    bundle = "Kelmora Trading.app/"
    yield tar([(bundle, "dir", None), (bundle + "Contents/", "dir", None),
               (bundle + "Contents/Info.plist", "file", b"<plist/>"),
               (bundle + "Contents/MacOS/kelmora-desktop", "file", b"\x7fELF")])
    yield tar([(bundle + "link", "symlink", "../../outside"), (bundle + "link/file", "file", b"x")])
    yield tar([(bundle + "a", "file", b"a"), (bundle + "b", "hardlink", bundle + "a")])
    yield tar([(bundle + "../escape", "file", b"x"), ("/abs/file", "file", b"y"), ("./x/y", "file", b"z")])
    with io.BytesIO() as out:
        with tarfile.open(fileobj=out, mode="w:gz") as archive:
            info = tarfile.TarInfo(bundle + "Contents/Info.plist")
            info.size = 3
            archive.addfile(info, io.BytesIO(b"abc"))
        yield out.getvalue()


def invoke_seeds(_data):
    # "@K" stands for the run's key (as in the regression inputs).
    yield b'{"id":1,"key":"@K","cmd":"notify","payload":{"title":"t","body":"b"}}'
    yield b'{"id":2,"key":"@K","cmd":"plugin:opener|open","payload":{"path":"https://x.example/"}}'
    yield b'{"id":3,"key":"@K","cmd":"echo","bytes":[0,1,255]}'
    yield b'{"id":4.5,"key":"@K","cmd":"echo","bytes":[256]}'
    yield b'{"id":5,"key":"@K","cmd":"x","payload":[[[{"a":[1,{"b":null}]}]]]}'
    yield b'{"id":6,"key":"wrong","cmd":"notify"}'
    yield b'{"id":7,"cmd":"notify","payload":{}}'
    yield b'{"id":8,"key":"@K","key":"@K","cmd":"\\u0000x"}'
    yield b'[1,2]'


def accelerator_seeds(_data):
    for text in ("CmdOrCtrl+Shift+H", "Ctrl++", "+", "Alt+F4", "F24", "F25", "f05", "Super+[", "Meta+PageUp",
                 "Shift+Escape", "Ctrl+Shift", "Ctrl++a", "a+b", "CommandOrControl+Alt+Shift+Super+z",
                 "Ctrl+ArrowLeft", "Option+`", "Ctrl+F99999999999999999999"):
        yield text.encode()


def download_name_seeds(_data):
    yield b"report.csv"
    yield b"../../.bashrc"
    yield b"a/b/c/.hidden.txt"
    yield "r\u00e9sum\u00e9 2026.pdf".encode()
    yield b"x" * 300 + b".tar.gz"
    yield "\u00e9".encode() * 150 + b".txt"
    yield b"\xff\xfe.txt"
    yield b""
    yield b"..."


def plist_seeds(_data):
    yield (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
           b'\t<key>CFBundleIdentifier</key>\n\t<string>trade.kelmora.desktop</string>\n'
           b'\t<key>CFBundleExecutable</key>\n\t<string>kelmora-desktop</string>\n'
           b'\t<key>CFBundleShortVersionString</key>\n\t<string>0.1.1</string>\n</dict>\n</plist>\n')
    yield (b'<plist><dict><key>A &amp; B</key><string>&lt;x&gt;</string><key>L</key>'
           b'<array><string>s</string></array><key>N</key><integer>1</integer></dict></plist>')
    # A NUL byte first: records of a generated property list (kind, key, value).
    yield b"\0\0\x12CFBundleIdentifier\x04good\x01\x12CFBundleIdentifier\x04evil"
    yield b"\0\x02\x01k\x01v\x03\x01n\x01i\x04\x01k\x01w\x00\x03a&b\x03<c>"


def decision_seeds(_data):
    for value in (b"0", b"1\n", b"2", b" 3\r\n", b"4", b"5", b"-1", b"02", b"+2", b"", b"2 2", b"99999999999999999999"):
        yield value


def redirect_seeds(data):
    for location in ("https://cdn.kelmora.trade/p.tar.gz", "/v2/latest.json", "//mirror.example/x", "?q=1",
                     "http://0x7f.1/", "http://127.1/", "http://[::1]:8080/", "http://%31%32%37.0.0.1/",
                     "https://EXAMPLE.com./a"):
        yield location.encode()
    yield from url_inputs(data)


TARGETS = {
    "url": url_seeds, "urlpattern": urlpattern_seeds, "manifest": manifest_seeds, "minisign": minisign_seeds,
    "handover": handover_seeds, "assets": assets_seeds, "access": access_seeds, "shorten": shorten_seeds,
    "href": href_seeds, "package": package_seeds, "invoke": invoke_seeds, "accelerator": accelerator_seeds,
    "download_name": download_name_seeds, "plist": plist_seeds, "decision": decision_seeds,
    "redirect": redirect_seeds,
}


def main():
    root, out = Path(sys.argv[1]), Path(sys.argv[2])
    data = root / "tests/data"
    for target, seeds in TARGETS.items():
        folder = out / target
        folder.mkdir(parents=True, exist_ok=True)
        for number, seed in enumerate(seeds(data)):
            (folder / f"seed-{number:04}").write_bytes(seed)


if __name__ == "__main__":
    main()

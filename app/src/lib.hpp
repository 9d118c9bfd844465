#pragma once
// The program's entry function: assembles, builds and runs the application
// on the shell. Main thread only; never returns.

[[noreturn]] void run();

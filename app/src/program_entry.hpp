#pragma once
// Where the executable hands over to the program library. The executable
// decides the copy's role with plain system calls; everything that needs the
// toolkit lives in the library, which only a copy that runs loads, so a
// second start hands over without loading GTK or WebKit at all.

// The library's one exported function. `claimed`: nonzero when this copy is
// to become the running copy; `start_lock`: the descriptor of the start-up
// lock it holds, or -1. It never returns.
extern "C" [[noreturn]] void kelmora_desktop_run(int claimed, int start_lock);
using ProgramEntry = decltype(&kelmora_desktop_run);

inline constexpr const char* program_entry_name = "kelmora_desktop_run";

// Beside the executable's folder, inside the bundle.
inline constexpr const char* program_library = "../Frameworks/libkelmora-desktop.so";

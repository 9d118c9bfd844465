# Every third-party library, found once here; targets link the imported
# targets (PkgConfig::<NAME>, OpenSSL::*, ...). All come from Debian's
# packages (scripts/packages.txt).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS SSL Crypto)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)

if(KELMORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # The web tier's local server, and the end-to-end tier's window checks.
  pkg_check_modules(SOUP3 REQUIRED IMPORTED_TARGET libsoup-3.0)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()
if(KELMORA_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
if(KELMORA_FUZZ)
  # The package fuzz target compresses plain input so the unpacker's tar rules are reachable.
  find_package(ZLIB REQUIRED)
endif()

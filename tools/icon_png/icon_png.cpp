// Build-time tool: renders a picture (an SVG through GdkPixbuf's loader) as
// square PNGs, one OUTPUT_DIR/<size>.png for each size.
//   icon_png INPUT OUTPUT_DIR SIZE...

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Checks each size argument in turn and has render load the input scaled to that square size, then
// save it as OUTPUT_DIR/<size>.png. Unref lets unique_ptr release the loaded pixbuf on each return
// path out of render.
struct Unref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};

int render(const char* input, const std::string& output, int size) {
    GError* error = nullptr;
    // FALSE turns off aspect preservation, so a non-square picture is stretched to exactly size by
    // size.
    std::unique_ptr<GdkPixbuf, Unref> pixbuf(gdk_pixbuf_new_from_file_at_scale(input, size, size, FALSE, &error));
    if (!pixbuf) {
        std::fprintf(stderr, "icon_png: %s: %s\n", input, error ? error->message : "cannot be read");
        if (error) g_error_free(error);
        return 1;
    }
    if (!gdk_pixbuf_save(pixbuf.get(), output.c_str(), "png", &error, nullptr)) {
        std::fprintf(stderr, "icon_png: %s: %s\n", output.c_str(), error ? error->message : "cannot be written");
        if (error) g_error_free(error);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: icon_png INPUT OUTPUT_DIR SIZE...\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        char* end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        // Trailing text such as "32px" leaves end on 'p' and is rejected; an empty argument parses
        // as 0 and fails the range check.
        if (*end != '\0' || size < 1 || size > 4096) {
            std::fprintf(stderr, "icon_png: not a size: %s\n", argv[i]);
            return 2;
        }
        // Exits 1 at the first failed size, keeping PNGs already written; bad arguments exit 2.
        if (render(argv[1], std::string(argv[2]) + "/" + argv[i] + ".png", static_cast<int>(size)) != 0) return 1;
    }
    return 0;
}

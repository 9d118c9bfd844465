#pragma once
// The one UTF-8 reader and writer. Well-formed means Table 3-7 of the Unicode
// standard: no overlong forms, no surrogates, nothing above U+10FFFF. Where
// bytes are ill-formed, each maximal subpart (the longest start of a
// well-formed sequence, or else one byte) stands for one U+FFFD, as browsers
// and the Encoding Standard do. Callers add their own rules on top (advancing
// one byte at a time, refusing NUL, ...). Pure; any thread.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace platform {

// One character read from a byte string.
struct Utf8Char {
    char32_t code_point; // U+FFFD where the bytes are ill-formed
    std::size_t offset;  // of the first byte
    std::size_t length;  // of the sequence, or of the maximal ill-formed subpart
    bool well_formed;
};

// The character starting at `bytes[offset]`; `offset` < `bytes.size()`.
Utf8Char read_utf8(std::string_view bytes, std::size_t offset);

// The characters of a byte string, front to back:
// `for (const Utf8Char& c : Utf8Chars(bytes))`.
class Utf8Chars {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Utf8Char;
        using difference_type = std::ptrdiff_t;
        using pointer = const Utf8Char*;
        using reference = const Utf8Char&;

        iterator() = default;
        iterator(std::string_view bytes, std::size_t offset) : bytes_(bytes), current_(at(offset)) {}
        reference operator*() const { return current_; }
        pointer operator->() const { return &current_; }
        iterator& operator++() {
            current_ = at(current_.offset + current_.length);
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.current_.offset == b.current_.offset; }

      private:
        Utf8Char at(std::size_t offset) const {
            return offset < bytes_.size() ? read_utf8(bytes_, offset) : Utf8Char{0, bytes_.size(), 0, false};
        }
        std::string_view bytes_;
        Utf8Char current_{0, 0, 0, false};
    };

    explicit Utf8Chars(std::string_view bytes) : bytes_(bytes) {}
    iterator begin() const { return {bytes_, 0}; }
    iterator end() const { return {bytes_, bytes_.size()}; }

  private:
    std::string_view bytes_;
};

// True when every byte belongs to a well-formed sequence. NUL is well-formed.
bool is_utf8(std::string_view bytes);

// `bytes` with each maximal ill-formed subpart replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The code points of `bytes`, each maximal ill-formed subpart as U+FFFD.
std::u32string decode_utf8(std::string_view bytes);

// Appends `cp` (a scalar value, not a surrogate) to `out` in UTF-8.
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace platform

// The hand-over message of a second copy: any bytes decode to a message or to
// nothing, and a decoded message, encoded again, decodes to itself. The input
// also stands for the platform's byte strings: split at NUL, the first piece
// the working directory, they make a message that survives the socket.

#include <string>
#include <vector>

#include "platform/single_instance/hand_over.hpp"
#include "support.hpp"

namespace {

namespace si = platform::single_instance;

void check_round_trip(const si::HandOver& message) {
    auto again = si::decode_hand_over(si::encode_hand_over(message));
    fuzz::check(again.has_value() && *again == message, "a hand-over decodes to what was encoded");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    if (auto message = si::decode_hand_over(input)) check_round_trip(*message);

    const auto pieces = fuzz::fields(input, '\0', size + 1);
    std::vector<std::string> args(pieces.begin() + 1, pieces.end());
    if (args.empty()) return 0; // argument 0 is always there
    check_round_trip(si::hand_over_from_bytes(pieces[0], args));
    return 0;
}

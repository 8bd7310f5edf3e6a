#include "adapter/iso15765/Frame.h"

#include <algorithm>
#include <iterator>

namespace velkorrp::iso15765 {

Frame Frame::make(std::uint32_t p_identifier, std::span<const std::uint8_t> p_data) {
    Frame frame;
    frame.identifier = p_identifier & 0x1FFFFFFFu;
    frame.length = static_cast<std::uint8_t>(std::min(p_data.size(), FRAME_SIZE));
    std::copy_n(p_data.begin(), frame.length, frame.bytes.begin());
    return frame;
}

Frame makeFrame(const Address& p_to, std::span<const std::uint8_t> p_body, const Padding& p_padding) {
    Frame frame;
    frame.identifier = p_to.identifier & 0x1FFFFFFFu;
    frame.bytes.fill(p_padding.fill);
    std::size_t at = 0;
    if (p_to.extended) {
        frame.bytes[at++] = p_to.extension;
    }
    const std::size_t count = std::min(p_body.size(), FRAME_SIZE - at);
    std::copy_n(p_body.begin(), count, frame.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    frame.length = static_cast<std::uint8_t>(p_padding.enabled ? FRAME_SIZE : at + count);
    if (!p_padding.enabled) {
        std::fill(frame.bytes.begin() + frame.length, frame.bytes.end(), std::uint8_t{0});
    }
    return frame;
}

std::chrono::microseconds separationTime(std::uint8_t p_stMin) {
    if (p_stMin <= 0x7F) {
        return std::chrono::milliseconds(p_stMin);
    }
    if (p_stMin >= 0xF1 && p_stMin <= 0xF9) {
        return std::chrono::microseconds(100 * (p_stMin - 0xF0));
    }
    return LONGEST_SEPARATION;
}

void Actions::append(Actions&& p_other) {
    const auto move = [](auto& p_to, auto& p_from) {
        p_to.insert(p_to.end(), std::make_move_iterator(p_from.begin()),
                    std::make_move_iterator(p_from.end()));
    };
    move(send, p_other.send);
    move(deliver, p_other.deliver);
    move(firstFrames, p_other.firstFrames);
    move(errors, p_other.errors);
    move(transfers, p_other.transfers);
}

} // namespace velkorrp::iso15765

#include "Filters.h"

#include "VelkorRP.h"

namespace rphost {

namespace {

// J1939 identifier fields and the flag of the J1939 filter entry that compares each.
constexpr std::uint32_t PRIORITY_BITS = 0x1C000000;
constexpr std::uint32_t DATA_PAGE_BITS = 0x03000000;
constexpr std::uint32_t FORMAT_BITS = 0x00FF0000;
constexpr std::uint32_t SPECIFIC_BITS = 0x0000FF00;
constexpr std::uint32_t SOURCE_BITS = 0x000000FF;
constexpr std::uint8_t FLAG_PGN = 0x01;
constexpr std::uint8_t FLAG_PRIORITY = 0x02;
constexpr std::uint8_t FLAG_SOURCE = 0x04;
constexpr std::uint8_t FLAG_DESTINATION = 0x08;

bool covers(std::uint32_t p_mask, std::uint32_t p_bits) {
    return (p_mask & p_bits) == p_bits;
}

std::uint8_t field(std::uint32_t p_value, unsigned p_shift, std::uint32_t p_bits) {
    return static_cast<std::uint8_t>((p_value & p_bits) >> p_shift);
}

// The J1939 entry comparing the fields p_filter's mask covers whole; flags 0 passes everything.
Bytes j1939Entry(const IdFilter& p_filter) {
    const std::uint32_t mask = p_filter.mask & EXTENDED_ID_MASK;
    const std::uint32_t value = p_filter.id & mask;
    Bytes entry(7, 0);
    if (covers(mask, PRIORITY_BITS)) {
        entry[0] |= FLAG_PRIORITY;
        entry[4] = field(value, 26, PRIORITY_BITS);
    }
    if (covers(mask, SOURCE_BITS)) {
        entry[0] |= FLAG_SOURCE;
        entry[5] = field(value, 0, SOURCE_BITS);
    }
    if (covers(mask, DATA_PAGE_BITS | FORMAT_BITS)) {
        const std::uint8_t format = field(value, 16, FORMAT_BITS);
        const std::uint8_t specific = field(value, 8, SPECIFIC_BITS);
        const bool specificKnown = covers(mask, SPECIFIC_BITS);
        if (format >= PDU2_FIRST_FORMAT) {
            // The group extension is part of the PGN: compare the PGN only when it is known.
            if (specificKnown) {
                entry[0] |= FLAG_PGN;
                entry[1] = specific;
            }
        } else {
            entry[0] |= FLAG_PGN; // a PDU1 PGN ends in 00; the specific byte is the destination
            if (specificKnown) {
                entry[0] |= FLAG_DESTINATION;
                entry[6] = specific;
            }
        }
        if ((entry[0] & FLAG_PGN) != 0) {
            entry[2] = format;
            entry[3] = field(value, 24, DATA_PAGE_BITS);
        }
    }
    return entry;
}

void appendBigEndian(Bytes& p_bytes, std::uint32_t p_value) {
    for (const unsigned shift : {24U, 16U, 8U, 0U}) {
        p_bytes.push_back(static_cast<std::uint8_t>((p_value >> shift) & 0xFFU));
    }
}

// One CAN entry: identifier type, mask, header (each 4 bytes, most significant first).
void appendCanEntry(Bytes& p_entries, bool p_extended, std::uint32_t p_id, std::uint32_t p_mask) {
    p_entries.push_back(p_extended ? 1 : 0);
    appendBigEndian(p_entries, p_mask);
    appendBigEndian(p_entries, p_id & p_mask);
}

} // namespace

bool IdFilter::matches(const CanFrame& p_frame) const {
    if (extended && *extended != p_frame.extended) {
        return false;
    }
    return ((p_frame.id ^ id) & mask) == 0;
}

std::optional<IdFilter> parseFilter(std::string_view p_text) {
    const std::size_t colon = p_text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> id = parseNumber(p_text.substr(0, colon));
    const std::optional<std::uint32_t> mask = parseNumber(p_text.substr(colon + 1));
    if (!id || !mask) {
        return std::nullopt;
    }
    const bool extended = colon > 3;
    if (*id > (extended ? EXTENDED_ID_MASK : STANDARD_ID_MASK)) {
        return std::nullopt;
    }
    return IdFilter{*id, *mask, extended};
}

bool passes(const std::vector<IdFilter>& p_filters, const CanFrame& p_frame) {
    if (p_filters.empty()) {
        return true;
    }
    for (const IdFilter& filter : p_filters) {
        if (filter.matches(p_frame)) {
            return true;
        }
    }
    return false;
}

std::vector<FilterCommand> filterCommands(Family p_family, const std::vector<IdFilter>& p_filters) {
    const FilterCommand passAll{RP1210_Set_All_Filters_States_to_Pass, {}};
    if (p_filters.empty()) {
        return {passAll};
    }
    FilterCommand add;
    if (p_family == Family::J1939) {
        add.number = RP1210_Set_Message_Filtering_For_J1939;
        for (const IdFilter& filter : p_filters) {
            if (filter.extended == false) {
                continue; // J1939 has 29-bit identifiers only: this filter passes nothing
            }
            const Bytes entry = j1939Entry(filter);
            if (entry[0] == 0) {
                return {passAll};
            }
            add.data.insert(add.data.end(), entry.begin(), entry.end());
        }
    } else {
        add.number = RP1210_Set_Message_Filtering_For_CAN;
        for (const IdFilter& filter : p_filters) {
            if (filter.extended != false) {
                appendCanEntry(add.data, true, filter.id, filter.mask & EXTENDED_ID_MASK);
            }
            // An 11-bit frame can pass only when the filter asks nothing of bits above the 11th.
            if (filter.extended != true && (filter.id & filter.mask & ~STANDARD_ID_MASK) == 0) {
                appendCanEntry(add.data, false, filter.id, filter.mask & STANDARD_ID_MASK);
            }
        }
    }
    std::vector<FilterCommand> commands{{RP1210_Set_All_Filters_States_to_Discard, {}}};
    if (!add.data.empty()) {
        commands.push_back(std::move(add));
    }
    return commands;
}

std::vector<FilterCommand> iso15765FilterCommands(const std::vector<IdFilter>& p_filters) {
    if (p_filters.empty()) {
        return {{RP1210_Set_All_Filters_States_to_Pass, {}}};
    }
    FilterCommand add{RP1210_Set_Message_Filtering_For_ISO15765, {}};
    for (const IdFilter& filter : p_filters) {
        if (filter.extended == false) {
            continue;
        }
        for (const std::uint8_t type : {std::uint8_t{EXTENDED_CAN}, std::uint8_t{EXTENDED_CAN_ISO15765_EXTENDED}}) {
            const std::uint32_t mask = filter.mask & EXTENDED_ID_MASK;
            add.data.push_back(type);
            appendBigEndian(add.data, mask);
            add.data.push_back(0); // the extended address is not compared
            appendBigEndian(add.data, filter.id & mask);
            add.data.push_back(0);
        }
    }
    std::vector<FilterCommand> commands{{RP1210_Set_All_Filters_States_to_Discard, {}}};
    if (!add.data.empty()) {
        commands.push_back(std::move(add));
    }
    return commands;
}

std::optional<FlowEntry> parseFlowEntry(std::string_view p_text) {
    std::vector<std::uint32_t> fields;
    while (true) {
        const std::size_t comma = p_text.find(',');
        const std::optional<std::uint32_t> value = parseNumber(p_text.substr(0, comma));
        if (!value) {
            return std::nullopt;
        }
        fields.push_back(*value);
        if (comma == std::string_view::npos) {
            break;
        }
        p_text.remove_prefix(comma + 1);
    }
    if ((fields.size() != 2 && fields.size() != 4) || fields[0] > EXTENDED_ID_MASK || fields[1] > EXTENDED_ID_MASK) {
        return std::nullopt;
    }
    FlowEntry entry{fields[0], fields[1], 0, 0};
    if (fields.size() == 4) {
        if (fields[2] > 0xFF || fields[3] > 0xFF) {
            return std::nullopt;
        }
        entry.blockSize = static_cast<std::uint8_t>(fields[2]);
        entry.stMin = static_cast<std::uint8_t>(fields[3]);
    }
    return entry;
}

FilterCommand flowControlCommand(const std::vector<FlowEntry>& p_entries) {
    FilterCommand command{RP1210_Set_ISO15765_Flow_Control, {}};
    for (const FlowEntry& entry : p_entries) {
        command.data.push_back(EXTENDED_CAN);
        appendBigEndian(command.data, entry.incoming);
        command.data.push_back(0);
        appendBigEndian(command.data, entry.outgoing);
        command.data.insert(command.data.end(), {0, entry.blockSize, entry.stMin, 0xFF, 0xFF});
    }
    return command;
}

std::vector<FilterCommand> midFilterCommands(const Bytes& p_mids) {
    if (p_mids.empty()) {
        return {{RP1210_Set_All_Filters_States_to_Pass, {}}};
    }
    return {{RP1210_Set_All_Filters_States_to_Discard, {}}, {RP1210_Set_Message_Filtering_For_J1708, p_mids}};
}

} // namespace rphost

"""RP1210 message layouts of J1939 and CAN, and python-can's filters as RP1210 filter commands.

Layouts, behind the 4-byte big-endian time stamp of every read message (and the echo byte, 0 received
or 1 sent by this client, while echo is on):
  J1939  PGN (3 bytes, least significant first), priority (bits 2..0), source, destination, data
         0x0CF00400 [F8 FE ..]  <->  04 F0 00 03 00 FF F8 FE ..
         0x18EA2100 (PDU1: the PGN's low byte is the destination)  <->  00 EA 00 06 00 21 ..
  CAN    identifier type (1: 29 bits, 0: 11 bits), identifier most significant byte first (4 or 2
         bytes), data:  0x18FEF100 [AA]  <->  01 18 FE F1 00 AA;  0x123 [11]  <->  00 01 23 11

Filters. A library's J1939 filter (command 4) compares whole fields (priority, PGN, source,
destination), a CAN filter (command 5) takes a mask as python-can does. The commands below make the
library pass at least what python-can's filters pass; python-can checks every message against the
filters itself afterwards:
  no filter          -> command 3 (pass everything)
  J1939              -> command 17, then one 7-byte entry per filter comparing the fields its mask
                        covers whole (flags 1 PGN, 2 priority, 4 source, 8 destination; PGN least
                        significant byte first; priority; source; destination); a filter whose mask
                        covers no field whole passes everything (command 3)
  CAN                -> command 17, then one 9-byte entry per filter (identifier type, mask, header;
                        4 bytes each, most significant first), two for a filter without "extended"
"""
import struct

from . import rp1210

EXTENDED_MASK = 0x1FFFFFFF
STANDARD_MASK = 0x7FF
MAX_DATA = 8
PDU2_FIRST_FORMAT = 240
GLOBAL_ADDRESS = 0xFF

PRIORITY_BITS = 0x1C000000
DATA_PAGE_BITS = 0x03000000
FORMAT_BITS = 0x00FF0000
SPECIFIC_BITS = 0x0000FF00
SOURCE_BITS = 0x000000FF
FLAG_PGN, FLAG_PRIORITY, FLAG_SOURCE, FLAG_DESTINATION = 0x01, 0x02, 0x04, 0x08


def is_j1939(protocol):
    return protocol == "J1939"


def is_can(protocol):
    return "CAN" in protocol


def to_message(protocol, arbitration_id, is_extended_id, data):
    """The RP1210 message that sends a frame; ValueError when the protocol cannot carry it."""
    data = bytes(data)
    if len(data) > MAX_DATA:
        raise ValueError(f"{len(data)} data bytes: a frame carries at most {MAX_DATA}")
    if is_j1939(protocol):
        if not is_extended_id:
            raise ValueError("J1939 identifiers have 29 bits: send with is_extended_id=True")
        fmt = (arbitration_id >> 16) & 0xFF
        specific = (arbitration_id >> 8) & 0xFF
        pdu2 = fmt >= PDU2_FIRST_FORMAT
        return bytes([specific if pdu2 else 0, fmt, (arbitration_id >> 24) & 3, (arbitration_id >> 26) & 7,
                      arbitration_id & 0xFF, GLOBAL_ADDRESS if pdu2 else specific]) + data
    if is_extended_id:
        return bytes([1]) + struct.pack(">I", arbitration_id & EXTENDED_MASK) + data
    return bytes([0]) + struct.pack(">H", arbitration_id & STANDARD_MASK) + data


def from_message(protocol, body):
    """(arbitration_id, is_extended_id, data) of a read message's body; None when it is no frame."""
    body = bytes(body)
    if is_j1939(protocol):
        if len(body) < 6:
            return None
        fmt = body[1]
        specific = body[0] if fmt >= PDU2_FIRST_FORMAT else body[5]
        ident = (body[3] & 7) << 26 | (body[2] & 3) << 24 | fmt << 16 | specific << 8 | body[4]
        header, extended = 6, True
    else:
        if not body:
            return None
        extended = bool(body[0] & 1)
        header = 5 if extended else 3
        if len(body) < header:
            return None
        ident = int.from_bytes(body[1:header], "big") & (EXTENDED_MASK if extended else STANDARD_MASK)
    data = body[header:]
    if len(data) > MAX_DATA:
        return None
    return ident, extended, data


def _covers(mask, bits):
    return mask & bits == bits


def _j1939_entry(can_id, can_mask):
    """The entry comparing the fields the mask covers whole; flags 0 passes everything."""
    mask = can_mask & EXTENDED_MASK
    value = can_id & mask
    flags, pgn, priority, source, destination = 0, [0, 0, 0], 0, 0, 0
    if _covers(mask, PRIORITY_BITS):
        flags |= FLAG_PRIORITY
        priority = (value & PRIORITY_BITS) >> 26
    if _covers(mask, SOURCE_BITS):
        flags |= FLAG_SOURCE
        source = value & SOURCE_BITS
    if _covers(mask, DATA_PAGE_BITS | FORMAT_BITS):
        fmt = (value & FORMAT_BITS) >> 16
        specific = (value & SPECIFIC_BITS) >> 8
        specific_known = _covers(mask, SPECIFIC_BITS)
        if fmt >= PDU2_FIRST_FORMAT:
            if specific_known:  # the group extension is part of the PGN
                flags |= FLAG_PGN
                pgn[0] = specific
        else:
            flags |= FLAG_PGN  # a PDU1 PGN ends in 00; the specific byte is the destination
            if specific_known:
                flags |= FLAG_DESTINATION
                destination = specific
        if flags & FLAG_PGN:
            pgn[1], pgn[2] = fmt, (value & DATA_PAGE_BITS) >> 24
    return bytes([flags, *pgn, priority, source, destination])


def _can_entry(extended, can_id, can_mask):
    return bytes([1 if extended else 0]) + struct.pack(">II", can_mask, can_id & can_mask)


def filter_commands(protocol, filters):
    """[(command number, data)] for a J1939 or CAN client to pass at least what python-can's filters pass."""
    if not filters:
        return [(rp1210.SET_ALL_FILTERS_STATES_TO_PASS, b"")]
    entries = b""
    if is_j1939(protocol):
        number = rp1210.SET_MESSAGE_FILTERING_FOR_J1939
        for can_filter in filters:
            if can_filter.get("extended") is False:
                continue  # J1939 has 29-bit identifiers only: this filter passes nothing
            entry = _j1939_entry(can_filter["can_id"], can_filter["can_mask"])
            if entry[0] == 0:
                return [(rp1210.SET_ALL_FILTERS_STATES_TO_PASS, b"")]
            entries += entry
    else:
        number = rp1210.SET_MESSAGE_FILTERING_FOR_CAN
        for can_filter in filters:
            can_id, can_mask, extended = can_filter["can_id"], can_filter["can_mask"], can_filter.get("extended")
            if extended is not False:
                entries += _can_entry(True, can_id, can_mask & EXTENDED_MASK)
            # An 11-bit frame can pass only when the filter asks nothing of the bits above the 11th.
            if extended is not True and can_id & can_mask & ~STANDARD_MASK == 0:
                entries += _can_entry(False, can_id, can_mask & STANDARD_MASK)
    commands = [(rp1210.SET_ALL_FILTERS_STATES_TO_DISCARD, b"")]
    if entries:
        commands.append((number, entries))
    return commands

-- J1708/J1587 for Wireshark: the messages that velkor-extcap and velkor-dump -w write with the link
-- type USER0 (147): the MID, the parameters, the checksum.
--
-- A J1587 parameter is its PID and data whose length the PID tells:
--   PID   0 to 127   one data byte
--   PID 128 to 191   two data bytes
--   PID 192 to 253   a count byte, then that many data bytes
--   PID 254          data link escape: the rest of the message is data of another protocol
--   PID 255          page escape: the next byte is a PID of page 2 (256 + it), whose length the same
--                    ranges tell (page 2's own escapes: 510 data link escape, 511 no further page)
-- The checksum is the byte that makes the sum of all the message's bytes 0 modulo 256.
-- The names of MIDs and PIDs come from j1587-names.txt beside this file.

local j1708 = Proto("j1708", "SAE J1708/J1587")

-- names --------------------------------------------------------------------------------------------
local mid_names = {}
local pid_names = {}

local function load_names()
    local source = debug.getinfo(1, "S").source
    local folder = source:match("^@(.*[/\\])") or ""
    local file = io.open(folder .. "j1587-names.txt", "r")
    if not file then
        return
    end
    for line in file:lines() do
        local kind, number, name = line:match("^(%u+)%s+(%d+)%s+(.-)%s*$")
        if kind == "MID" then
            mid_names[tonumber(number)] = name
        elseif kind == "PID" then
            pid_names[tonumber(number)] = name
        end
    end
    file:close()
end
load_names()

local CHECKSUM_GOOD = 1
local CHECKSUM_BAD = 2

local f_mid = ProtoField.uint8("j1708.mid", "MID", base.DEC, mid_names)
local f_parameter = ProtoField.bytes("j1708.parameter", "Parameter", base.SPACE)
local f_pid = ProtoField.uint16("j1708.pid", "PID", base.DEC, pid_names)
local f_count = ProtoField.uint8("j1708.count", "Count", base.DEC)
local f_data = ProtoField.bytes("j1708.data", "Data", base.SPACE)
local f_checksum = ProtoField.uint8("j1708.checksum", "Checksum", base.HEX)
local f_checksum_status = ProtoField.uint8("j1708.checksum.status", "Checksum status", base.DEC,
    { [CHECKSUM_GOOD] = "Good", [CHECKSUM_BAD] = "Bad" })
local f_unparsed = ProtoField.bytes("j1708.unparsed", "Bytes that do not parse", base.SPACE)
j1708.fields = { f_mid, f_parameter, f_pid, f_count, f_data, f_checksum, f_checksum_status, f_unparsed }

local e_checksum = ProtoExpert.new("j1708.checksum.bad.expert", "Bad checksum", expert.group.CHECKSUM,
    expert.severity.ERROR)
local e_unparsed = ProtoExpert.new("j1708.unparsed.expert", "Bytes that do not parse as J1587 parameters",
    expert.group.MALFORMED, expert.severity.WARN)
local e_short = ProtoExpert.new("j1708.short.expert", "Too short for a J1708 message (MID and checksum)",
    expert.group.MALFORMED, expert.severity.ERROR)
j1708.experts = { e_checksum, e_unparsed, e_short }

local function pid_text(pid)
    local name = pid_names[pid]
    return name and string.format("PID %d (%s)", pid, name) or string.format("PID %d", pid)
end

-- The parameter at aStart of the data, which ends before aEnd; its end, or nil when it does not fit.
local function add_parameter(tvb, tree, start, stop)
    local at = start
    local pid = tvb(at, 1):uint()
    at = at + 1
    if pid == 255 then
        if at >= stop then
            return nil
        end
        pid = 256 + tvb(at, 1):uint()
        at = at + 1
    end
    local in_page = pid % 256
    local count_at = nil
    local data_at = at
    local length
    if in_page == 255 then
        return nil -- no page 3
    elseif in_page == 254 then
        length = stop - at
    elseif in_page < 128 then
        length = 1
    elseif in_page < 192 then
        length = 2
    else
        if at >= stop then
            return nil
        end
        count_at = at
        length = tvb(at, 1):uint()
        data_at = at + 1
    end
    if data_at + length > stop then
        return nil
    end
    local finish = data_at + length
    local subtree = tree:add(f_parameter, tvb(start, finish - start))
    subtree:set_text(pid_text(pid))
    subtree:add(f_pid, tvb(start, data_at - start - (count_at and 1 or 0)), pid)
    if count_at then
        subtree:add(f_count, tvb(count_at, 1))
    end
    if length > 0 then
        subtree:add(f_data, tvb(data_at, length))
        subtree:append_text(": " .. tostring(tvb(data_at, length):bytes()))
    end
    return finish, pid
end

function j1708.dissector(tvb, pinfo, tree)
    local length = tvb:len()
    pinfo.cols.protocol = "J1708"
    local root = tree:add(j1708, tvb())
    if length < 2 then
        root:add_proto_expert_info(e_short)
        pinfo.cols.info = "Too short"
        return length
    end
    local mid = tvb(0, 1):uint()
    root:add(f_mid, tvb(0, 1))
    local last = length - 1 -- the checksum's place
    local pids = {}
    local at = 1
    while at < last do
        local finish, pid = add_parameter(tvb, root, at, last)
        if not finish then
            local unparsed = root:add(f_unparsed, tvb(at, last - at))
            unparsed:add_proto_expert_info(e_unparsed)
            pids[#pids + 1] = "?"
            break
        end
        pids[#pids + 1] = tostring(pid)
        at = finish
    end
    local sum = 0
    for i = 0, last do
        sum = sum + tvb(i, 1):uint()
    end
    local good = sum % 256 == 0
    local checksum = root:add(f_checksum, tvb(last, 1))
    checksum:append_text(good and " [correct]" or " [incorrect]")
    local status = root:add(f_checksum_status, good and CHECKSUM_GOOD or CHECKSUM_BAD)
    status:set_generated()
    if not good then
        checksum:add_proto_expert_info(e_checksum)
    end
    local mid_name = mid_names[mid]
    root:append_text(string.format(", MID %d%s", mid, mid_name and (" (" .. mid_name .. ")") or ""))
    pinfo.cols.src = tostring(mid)
    pinfo.cols.info = string.format("MID %d%s, PIDs %s%s", mid, mid_name and (" " .. mid_name) or "",
        #pids > 0 and table.concat(pids, " ") or "none", good and "" or " [bad checksum]")
    return length
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, j1708)

"""The devices of the library's configuration file, VelkorRP.ini (laid out as an RP1210 vendor file).

Read where and as the library reads it: $VELKORRP_CONFIG_DIR/VelkorRP.ini, else the system's folder
(/etc, or the Windows directory), as bytes split at line feeds. Section and key names match without
regard to letter case (ASCII), blanks around names and values are dropped, lines starting with ';' or
'#' are comments, and of a key written twice the first value counts, cut to 79 characters. A
byte-order mark hides the first section, as it does for the library. A file that cannot be read, or
is larger than the library takes, has no devices.
"""
import os
import re

CONFIGURATION_FILE = "VelkorRP.ini"
#: The library reads no larger file, and no more of a value than its first characters.
MAX_FILE_SIZE = 4 * 1024 * 1024
MAX_VALUE_LENGTH = 79

_BLANKS = b" \t\r\v\f"
_LEADING_NUMBER = re.compile(rb"[ \t\n\r\v\f]*([+-]?[0-9]+)")


def configuration_path():
    folder = os.environ.get("VELKORRP_CONFIG_DIR")
    if not folder:
        folder = os.environ.get("WINDIR", r"C:\Windows") if os.name == "nt" else "/etc"
    return os.path.join(folder, CONFIGURATION_FILE)


def _sections(data):
    """Section -> key -> value of the file's bytes; names in lower case (ASCII only, bytes.lower)."""
    sections = {}
    section = None
    for line in data.split(b"\n"):
        line = line.strip(_BLANKS)
        if not line or line[:1] in (b";", b"#"):
            continue
        if line[:1] == b"[":
            close = line.find(b"]")
            section = None if close < 0 else sections.setdefault(line[1:close].strip(_BLANKS).lower(), {})
            continue
        key, equals, value = line.partition(b"=")
        if section is not None and equals:
            section.setdefault(key.strip(_BLANKS).lower(), value.strip(_BLANKS)[:MAX_VALUE_LENGTH])
    return sections


def _number(text):
    """What C's atoi reads of text, kept to a signed 16-bit value as the library keeps ids."""
    match = _LEADING_NUMBER.match(text)
    value = int(match.group(1)) if match else 0
    return (value + 0x8000) % 0x10000 - 0x8000


def device_ids(path=None):
    """The DeviceIDs of the devices that [VendorInformation] Devices= lists, in its order; a listed
    device without its [DeviceInformationN] section (or its DeviceID) is left out, and a device listed
    again counts once."""
    path = path or configuration_path()
    try:
        if os.path.getsize(path) > MAX_FILE_SIZE:
            return []
        with open(path, "rb") as file:
            sections = _sections(file.read())
    except OSError:
        return []
    listed = sections.get(b"vendorinformation", {}).get(b"devices", b"")
    items = listed.split(b",") if listed else []
    if items and not items[-1]:
        items.pop()  # "1,2," lists two devices: the library reads items while text is left
    ids = []
    for item in items:
        device_id = sections.get(b"deviceinformation%d" % _number(item), {}).get(b"deviceid", b"")
        if device_id and _number(device_id) not in ids:
            ids.append(_number(device_id))
    return ids

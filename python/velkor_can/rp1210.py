"""An RP1210 library loaded with ctypes: ours by default, any vendor's by path.

The functions are bound with the types of the library's C header (VelkorRP.h): every argument a 16-bit
or 32-bit integer, a pointer or a NUL-terminated text; every result a signed 16-bit value, 128 and up an
error code (negated from RP1210_ReadMessage). On Windows RP1210 libraries use the standard-call
convention, so they are loaded with WinDLL.
"""
import ctypes
import os

#: The library's file name, found through the ordinary library search when no path is given.
DEFAULT_LIBRARY = "VelkorRP.dll" if os.name == "nt" else "libVelkorRP.so"

#: Results of 128 and more are error codes.
FIRST_ERROR_CODE = 128

#: RP1210_ClientConnect's last argument: the application packetizes, so a J1939 client gets every
#: frame, the transport protocol's TP.CM and TP.DT included (0 would have the library reassemble them).
APPLICATION_PACKETIZES = 1

# Command numbers of RP1210_SendCommand.
SET_ALL_FILTERS_STATES_TO_PASS = 3
SET_MESSAGE_FILTERING_FOR_J1939 = 4
SET_MESSAGE_FILTERING_FOR_CAN = 5
ECHO_TRANSMITTED_MESSAGES = 16
SET_ALL_FILTERS_STATES_TO_DISCARD = 17

# Error codes the interface tells apart.
ERR_INVALID_CLIENT_ID = 129
ERR_CLIENT_DISCONNECTED = 148
ERR_COM_PORT_NOT_OPENED = 194


class LoadError(Exception):
    """The library could not be loaded or lacks an RP1210 function."""


class Rp1210Library:
    """The RP1210 functions of one library."""

    def __init__(self, name=None):
        self.name = name or DEFAULT_LIBRARY
        loader = ctypes.WinDLL if os.name == "nt" else ctypes.CDLL
        try:
            self._dll = loader(self.name)
        except OSError as error:
            if os.sep in self.name or "/" in self.name:
                raise LoadError(f"the RP1210 library {self.name} could not be loaded: {error}") from None
            raise LoadError(
                f"the RP1210 library {self.name} was not found where programs look for libraries; "
                "install it or give its path with library=PATH") from None
        short, text, data = ctypes.c_short, ctypes.c_char_p, ctypes.c_void_p
        self.client_connect = self._bind("RP1210_ClientConnect", [ctypes.c_void_p, short, text, ctypes.c_int32,
                                                                  ctypes.c_int32, short])
        self.client_disconnect = self._bind("RP1210_ClientDisconnect", [short])
        self.send_message = self._bind("RP1210_SendMessage", [short, data, short, short, short])
        self.read_message = self._bind("RP1210_ReadMessage", [short, data, short, short])
        self.send_command = self._bind("RP1210_SendCommand", [short, short, data, short])
        self.get_error_msg = self._bind("RP1210_GetErrorMsg", [short, data])

    def _bind(self, symbol, argument_types):
        try:
            function = getattr(self._dll, symbol)
        except AttributeError:
            raise LoadError(f"{self.name} is no RP1210 library: it does not export {symbol}") from None
        function.argtypes = argument_types
        function.restype = ctypes.c_short
        return function

    def error_text(self, code):
        """'194 Could not open the desired COM port.' for a code (or its negation), 'code N' without a text."""
        code = abs(code)
        buffer = ctypes.create_string_buffer(80)
        if code > 0x7FFF or self.get_error_msg(code, buffer) != 0 or not buffer.value:
            return f"code {code}"
        return f"{code} {buffer.value.decode('latin-1')}"

    def command(self, client, number, data=b""):
        """RP1210_SendCommand with a copy of data; returns the library's result."""
        buffer = ctypes.create_string_buffer(bytes(data), max(len(data), 1))
        return self.send_command(number, client, buffer, len(data))

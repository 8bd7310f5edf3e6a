"""VelkorBus: python-can's bus over an RP1210 library."""
import ctypes
import logging
import queue
import threading
import time

import can

from . import layout, rp1210, vendor

log = logging.getLogger("can.velkor")

#: Large enough for any RP1210 message (a J1939 transport message has 1785 data bytes).
READ_BUFFER_SIZE = 4096
STAMP_RANGE = 1 << 32
#: The receive queue asked of the library: over a minute of a busy J1939 bus, so that a reader thread
#: the interpreter holds up for a while loses nothing.
DEFAULT_RECEIVE_QUEUE = 1 << 20
#: How long shutdown waits for the reader thread, which the disconnect ends at once.
READER_END_TIMEOUT = 10.0


class _StampClock:
    """Library time stamps on the wall clock: the first one read is taken to be now, later ones keep
    their distance to it, across the wrap of the 32-bit counter."""

    def __init__(self, seconds_per_unit):
        self._unit = seconds_per_unit
        self._origin = None
        self._last = 0
        self._wraps = 0

    def wall_time(self, stamp):
        if self._origin is None:
            self._origin = time.time() - stamp * self._unit
        elif stamp < self._last and self._last - stamp > STAMP_RANGE // 2:
            self._wraps += 1
        self._last = stamp
        return self._origin + (self._wraps * STAMP_RANGE + stamp) * self._unit


class VelkorBus(can.BusABC):
    """A CAN bus through an RP1210 library: can.Bus(interface="velkor", channel=1).

    :param channel: the device id of the library's configuration (1 for the cable's first device).
    :param protocol: "J1939" (the default) or a CAN protocol name of the library, such as "CAN".
    :param library: path or file name of the RP1210 library (default: libVelkorRP.so, VelkorRP.dll).
    :param receive_own_messages: deliver the messages this bus sent too (RP1210 echo), with is_rx False.
    :param stamp_unit: microseconds per unit of the library's time stamps (default 1000: milliseconds).
    :param receive_queue_size: bytes of the library's receive queue for this bus (default 1 MiB; 0 for
        the library's own default).
    :param can_filters: python-can's filters; carried to the library's filter commands where they fit,
        and checked here in any case.

    send() blocks until the library has the message on the wire (RP1210's blocking send); its timeout
    is not used. Received messages are read by a thread of the bus and handed to recv().
    """

    def __init__(self, channel=1, can_filters=None, protocol="J1939", library=None,
                 receive_own_messages=False, stamp_unit=1000, receive_queue_size=DEFAULT_RECEIVE_QUEUE,
                 **kwargs):
        try:
            self._device = int(channel)
        except (TypeError, ValueError):
            raise ValueError(f"channel must be a device id (a number), not {channel!r}") from None
        if not (layout.is_j1939(protocol) or layout.is_can(protocol)):
            raise ValueError(f"protocol must be J1939 or a CAN protocol, not {protocol!r}")
        self._protocol = protocol
        self._own = bool(receive_own_messages)
        self._clock = _StampClock(float(stamp_unit) / 1e6)
        try:
            self._library = rp1210.Rp1210Library(library)
        except rp1210.LoadError as error:
            raise can.CanInterfaceNotImplementedError(str(error)) from None
        self.channel = self._device
        self.channel_info = f"RP1210 device {self._device} ({protocol}) of {self._library.name}"

        # A frame interface: python-can's J1939 stacks do their own transport protocol.
        code = self._library.client_connect(None, self._device, protocol.encode("ascii"), 0,
                                            int(receive_queue_size), rp1210.APPLICATION_PACKETIZES)
        if code < 0 or code >= rp1210.FIRST_ERROR_CODE:
            text = (f"RP1210_ClientConnect(device {self._device}, {protocol}) answered "
                    f"{self._library.error_text(code)}")
            if code == rp1210.ERR_COM_PORT_NOT_OPENED:
                text += ("; velkor-dump names the reason. On Linux the commonest is a user outside the group "
                         "dialout: sudo adduser $USER dialout, then log in again")
            raise can.CanInitializationError(text, error_code=code)
        self._client = code
        self._closing = False
        self._shut_down = False
        self._messages = queue.Queue()
        try:
            if self._own:
                self._command(rp1210.ECHO_TRANSMITTED_MESSAGES, b"\x01")
            super().__init__(channel=channel, can_filters=can_filters, **kwargs)
        except Exception:
            self._library.client_disconnect(self._client)
            raise
        self._reader = threading.Thread(target=self._read_all, name=f"velkor-reader-{self._device}",
                                        daemon=True)
        self._reader.start()

    # --- python-can's hooks ---------------------------------------------------------------------

    @staticmethod
    def _detect_available_configs():
        """One configuration per device of the library's configuration file (VelkorRP.ini), as
        can.detect_available_configs("velkor") hands them out: the interface and the device id as the
        channel."""
        return [{"interface": "velkor", "channel": device_id} for device_id in vendor.device_ids()]

    def send(self, msg, timeout=None):
        if msg.is_remote_frame or msg.is_error_frame or msg.is_fd:
            raise can.CanOperationError("RP1210 carries data frames only (no remote, error or FD frames)")
        try:
            message = layout.to_message(self._protocol, msg.arbitration_id, msg.is_extended_id, msg.data)
        except ValueError as error:
            raise can.CanOperationError(str(error)) from None
        buffer = ctypes.create_string_buffer(message, len(message))
        code = self._library.send_message(self._client, buffer, len(message), 0, 1)
        if code != 0:
            raise can.CanOperationError(f"RP1210_SendMessage answered {self._library.error_text(code)}",
                                        error_code=code)

    def _recv_internal(self, timeout):
        if self._closing:  # what the reader had queued goes with the bus
            raise can.CanOperationError("the bus was shut down")
        try:
            item = self._messages.get(timeout=timeout)
        except queue.Empty:
            return None, False
        if isinstance(item, Exception):
            self._messages.put(item)  # every later recv reports it too
            raise item
        return item, False  # python-can checks the filters exactly

    def _apply_filters(self, filters):
        for number, data in layout.filter_commands(self._protocol, filters):
            self._command(number, data)

    def shutdown(self):
        if self._shut_down:
            return
        self._shut_down = True
        super().shutdown()
        self._closing = True
        # The disconnect ends the reader's blocking read.
        self._library.client_disconnect(self._client)
        self._reader.join(READER_END_TIMEOUT)
        if self._reader.is_alive():
            log.warning("the reader of %s did not end after the disconnect", self.channel_info)
        self._messages.put(can.CanOperationError("the bus was shut down"))

    # --- inside ---------------------------------------------------------------------------------

    def _command(self, number, data):
        code = self._library.command(self._client, number, data)
        if code != 0:
            raise can.CanOperationError(f"RP1210_SendCommand({number}) answered {self._library.error_text(code)}",
                                        error_code=code)

    def _read_all(self):
        buffer = ctypes.create_string_buffer(READ_BUFFER_SIZE)
        while True:
            size = self._library.read_message(self._client, buffer, READ_BUFFER_SIZE, 1)
            if size > 4:
                message = self._message(buffer.raw[:size])
                if message is not None:
                    self._messages.put(message)
            elif self._closing:
                return
            else:
                self._messages.put(can.CanOperationError(
                    f"RP1210_ReadMessage answered {self._library.error_text(size) if size < 0 else size}",
                    error_code=-size))
                return

    def _message(self, raw):
        stamp = int.from_bytes(raw[:4], "big")
        sent_here = self._own and raw[4] == 1
        body = raw[5:] if self._own else raw[4:]
        frame = layout.from_message(self._protocol, body)
        if frame is None:
            log.debug("%s: a message that is no frame: %s", self.channel_info, body.hex())
            return None
        arbitration_id, extended, data = frame
        return can.Message(timestamp=self._clock.wall_time(stamp), arbitration_id=arbitration_id,
                           is_extended_id=extended, data=data, channel=self.channel, is_rx=not sent_here)

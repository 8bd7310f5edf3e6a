"""The python-can interface "velkor" against the simulated cable, through the real library.

Run with the Python of a virtual environment into which the package was installed (ctest does so), so
that python-can finds the interface through its entry point. The environment names the library
(VELKORRP_LIBRARY) and the simulator (VELKOR_CABLE_SIM).

Two simulated cables: device 1 speaks (a J1939 frame 0CF00400 every 100 ms, the answer 18FFF921 to
the request 18FF22F9 with the data 0A 01, and the engine ECU's DM1, a BAM every second), device 2 is a
quiet bus.
"""
import os
import selectors
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import can

from velkor_can import layout

LIBRARY = os.environ["VELKORRP_LIBRARY"]
SIMULATOR = os.environ["VELKOR_CABLE_SIM"]
DEADLINE = 10.0

PERIODIC_ID = 0x0CF00400
REQUEST = can.Message(arbitration_id=0x18FF22F9, data=[10, 1, 0, 0, 0, 0, 0, 0])
REPLY_ID = 0x18FFF921
REPLY_DATA = bytes([10, 1, 1, 2, 3, 4, 0, 0])

CONFIGURATION = """[VendorInformation]
Name=Velkor COM cable
MessageString=m
ErrorString=e
TimestampWeight=1
Devices=1,2
Protocols=0,1
[DeviceInformation1]
DeviceID=1
DeviceDescription=the talking cable
DeviceName=Velkor COM cable
DeviceParams={port1}
[DeviceInformation2]
DeviceID=2
DeviceDescription=the quiet cable
DeviceName=Velkor COM cable
DeviceParams={port2}
[ProtocolInformation0]
ProtocolDescription=SAE J1939
ProtocolString=J1939
Devices=1,2
[ProtocolInformation1]
ProtocolDescription=CAN
ProtocolString=CAN
Devices=1,2
"""

_folder = None
_simulators = []


def _read_line(process, deadline):
    """The next line of a process's standard output, or None at the deadline."""
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                return None
            chunk = os.read(process.stdout.fileno(), 1)
            if not chunk:
                return None
            line += chunk
        return line.decode()


def _start_simulator(link, *options):
    process = subprocess.Popen([SIMULATOR, "--unpaced", "--link", link, *options],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    _simulators.append(process)
    if _read_line(process, time.monotonic() + DEADLINE) is None:
        raise RuntimeError(f"{SIMULATOR} made no port")


def setUpModule():
    global _folder
    _folder = tempfile.TemporaryDirectory(prefix="velkor-python-")
    port1 = os.path.join(_folder.name, "cable1")
    port2 = os.path.join(_folder.name, "cable2")
    _start_simulator(port1, "--ecu")
    _start_simulator(port2, "--no-j1939", "--no-ata", "--no-aldl")
    with open(os.path.join(_folder.name, "VelkorRP.ini"), "w", encoding="ascii") as ini:
        ini.write(CONFIGURATION.format(port1=port1, port2=port2))
    # The library reads its configuration when it is loaded: by the first bus of this process.
    os.environ["VELKORRP_CONFIG_DIR"] = _folder.name


def tearDownModule():
    for process in _simulators:
        process.send_signal(signal.SIGTERM)
        process.wait(DEADLINE)
    _folder.cleanup()


def open_bus(channel=1, **options):
    return can.Bus(interface="velkor", channel=channel, library=LIBRARY, **options)


def receive(bus, wanted, deadline=DEADLINE):
    """The first message for which wanted(message) holds, or None at the deadline."""
    end = time.monotonic() + deadline
    while (left := end - time.monotonic()) > 0:
        message = bus.recv(timeout=left)
        if message is not None and wanted(message):
            return message
    return None


def os_threads():
    return set(os.listdir("/proc/self/task"))


def os_threads_left_beyond(before, deadline=5.0):
    """The threads not in before that are still running once all have ended or the deadline passed.
    Ids, not counts: a thread joined a moment ago may still be listed in /proc for a little while.
    /proc has nothing to wait on, so it looks again after 1, 2, 4 ... 64 ms."""
    end = time.monotonic() + deadline
    pause = 0.001
    while True:
        left = os_threads() - before
        if not left or time.monotonic() >= end:
            return left
        time.sleep(pause)
        pause = min(pause * 2, 0.064)


class SendAndReceive(unittest.TestCase):
    def test_request_goes_out_and_the_answer_comes_back_in_j1939_and_can(self):
        for protocol in ("J1939", "CAN"):
            with self.subTest(protocol=protocol), open_bus(protocol=protocol) as bus:
                before = time.time()
                bus.send(REQUEST)
                reply = receive(bus, lambda m: m.arbitration_id == REPLY_ID)
                self.assertIsNotNone(reply, "no answer: the request did not reach the module as sent")
                self.assertTrue(reply.is_extended_id)
                self.assertTrue(reply.is_rx)
                self.assertEqual(bytes(reply.data), REPLY_DATA)
                self.assertEqual(reply.dlc, 8)
                self.assertEqual(reply.channel, 1)
                self.assertLess(abs(reply.timestamp - before), 5.0)
                later = receive(bus, lambda m: m.arbitration_id == PERIODIC_ID)
                self.assertIsNotNone(later)
                self.assertGreaterEqual(later.timestamp, reply.timestamp)

    def test_own_messages_come_back_when_asked(self):
        with open_bus(receive_own_messages=True) as bus:
            bus.send(can.Message(arbitration_id=0x18FEF121, data=[1, 2, 3]))
            own = receive(bus, lambda m: not m.is_rx)
            self.assertIsNotNone(own)
            self.assertEqual(own.arbitration_id, 0x18FEF121)
            self.assertEqual(bytes(own.data), bytes([1, 2, 3]))

    def test_a_bam_arrives_as_its_frames_for_the_application_to_reassemble(self):
        # The engine's DM1 (10 bytes): TP.CM BAM 1CECFF00, then TP.DT 1CEBFF00 packets 1 and 2.
        with open_bus() as bus:
            announcement = receive(bus, lambda m: m.arbitration_id & 0x03FFFFFF == 0x00ECFF00 and m.data[0] == 0x20)
            self.assertIsNotNone(announcement, "no TP.CM: the library took the transport")
            self.assertEqual(bytes(announcement.data), bytes([0x20, 10, 0, 2, 0xFF, 0xCA, 0xFE, 0x00]))
            packets = [receive(bus, lambda m: m.arbitration_id & 0x03FFFFFF == 0x00EBFF00) for _ in range(2)]
            self.assertNotIn(None, packets)
            self.assertEqual([p.data[0] for p in packets], [1, 2])

    def test_what_the_protocol_cannot_carry_is_refused(self):
        with open_bus() as bus:
            with self.assertRaisesRegex(can.CanOperationError, "29 bits"):
                bus.send(can.Message(arbitration_id=0x123, is_extended_id=False, data=[1]))
        with open_bus(protocol="CAN") as bus:
            # The cable carries 29-bit identifiers only; the library says so with 141.
            with self.assertRaisesRegex(can.CanOperationError, "141"):
                bus.send(can.Message(arbitration_id=0x123, is_extended_id=False, data=[1]))


class Filters(unittest.TestCase):
    def check_only_the_reply_passes(self, filters, library_filters_too):
        with open_bus(can_filters=filters) as bus:
            bus.send(REQUEST)
            first = bus.recv(timeout=DEADLINE)
            self.assertIsNotNone(first)
            self.assertEqual(first.arbitration_id, REPLY_ID)
            # The periodic frame comes every 100 ms; none passes.
            self.assertIsNone(bus.recv(timeout=0.35))
            if library_filters_too:
                # The library itself holds the periodic frames back: none reaches the interface.
                self.assertEqual(bus._recv_internal(timeout=0.35), (None, False))

    def test_a_filter_the_library_can_carry(self):
        self.check_only_the_reply_passes([{"can_id": REPLY_ID, "can_mask": 0x1FFFFFFF, "extended": True}], True)

    def test_a_filter_checked_in_python(self):
        # The PDU specific byte alone is no field a J1939 filter compares.
        self.check_only_the_reply_passes([{"can_id": 0x0000F900, "can_mask": 0x0000FF00}], False)

    def test_filters_change_while_open(self):
        with open_bus(can_filters=[{"can_id": REPLY_ID, "can_mask": 0x1FFFFFFF}]) as bus:
            self.assertIsNone(bus.recv(timeout=0.35))
            bus.set_filters([{"can_id": PERIODIC_ID, "can_mask": 0x1FFFFFFF}])
            self.assertEqual(receive(bus, lambda m: True).arbitration_id, PERIODIC_ID)
            bus.set_filters(None)
            bus.send(REQUEST)
            self.assertIsNotNone(receive(bus, lambda m: m.arbitration_id == REPLY_ID))


class QuietBusAndShutdown(unittest.TestCase):
    def test_recv_on_a_quiet_bus_returns_none_within_its_timeout(self):
        with open_bus(channel=2) as bus:
            for timeout in (0.0, 0.2, 0.5):
                start = time.monotonic()
                self.assertIsNone(bus.recv(timeout=timeout))
                elapsed = time.monotonic() - start
                self.assertGreaterEqual(elapsed, timeout)
                self.assertLess(elapsed, timeout + 0.5)  # a loaded machine wakes late, never seconds late

    def test_shutdown_ends_every_thread_and_a_waiting_recv(self):
        # Load the library first: its own state is no thread to count.
        open_bus(channel=2).shutdown()
        threads_before, os_threads_before = threading.active_count(), os_threads()
        bus = open_bus()
        self.assertIsNotNone(bus.recv(timeout=DEADLINE))
        self.assertTrue(os_threads() - os_threads_before)  # the bus's reader, the library's threads
        quiet = open_bus(channel=2)
        outcome = []
        waiter = threading.Thread(target=lambda: outcome.append(self._recv_error(quiet)))
        waiter.start()
        quiet.shutdown()
        waiter.join(DEADLINE)
        self.assertFalse(waiter.is_alive(), "a recv waiting without timeout outlived the shutdown")
        self.assertIsInstance(outcome[0], can.CanOperationError)
        bus.shutdown()
        bus.shutdown()  # twice is harmless
        self.assertEqual(threading.active_count(), threads_before)
        self.assertEqual(os_threads_left_beyond(os_threads_before), set())
        with self.assertRaises(can.CanOperationError):
            bus.recv(timeout=0)

    @staticmethod
    def _recv_error(bus):
        try:
            bus.recv()
        except can.CanError as error:
            return error
        return None


class DetectAvailableConfigs(unittest.TestCase):
    # (what the vendor file holds, the channels found in it), read as the library reads the file.
    VENDOR_FILES = [
        # Devices listed out of order (one of them twice, found once), one listed without its section, one with a
        # section but not listed; names in other letter cases, blanks, comments, keys written twice
        # (the first counts), a trailing comma.
        ("[VendorInformation]\r\nName=Velkor COM cable\r\n; Devices=9\r\n  devices = 3, 1,7,3, \r\n"
         "Devices=4\r\n[DEVICEINFORMATION1]\r\nDeviceID=1\r\nDeviceParams=COM1\r\n"
         "[DeviceInformation3]\r\n# DeviceID=30\r\ndeviceid = 12\r\nDeviceID=13\r\n"
         "[DeviceInformation4]\r\nDeviceID=4\r\n", [12, 1]),
        # A byte-order mark hides the first section, the vendor's, and with it the list of devices.
        ("\ufeff[VendorInformation]\nDevices=1\n[DeviceInformation1]\nDeviceID=1\n", []),
        # A device section whose DeviceID is missing or empty is no device.
        ("[VendorInformation]\nDevices=1,2,3\n[DeviceInformation1]\nDeviceParams=COM1\n"
         "[DeviceInformation2]\nDeviceID=\n[DeviceInformation3]\nDeviceID=5\n", [5]),
    ]

    def detected_in(self, folder):
        previous = os.environ["VELKORRP_CONFIG_DIR"]
        os.environ["VELKORRP_CONFIG_DIR"] = folder
        try:
            return can.detect_available_configs("velkor")
        finally:
            os.environ["VELKORRP_CONFIG_DIR"] = previous

    def test_one_config_per_device_of_the_vendor_file_that_opens_its_bus(self):
        configs = can.detect_available_configs("velkor")
        self.assertEqual(configs, [{"interface": "velkor", "channel": 1}, {"interface": "velkor", "channel": 2}])
        for config in configs:
            with self.subTest(config=config), can.Bus(library=LIBRARY, **config) as bus:
                self.assertEqual(bus.channel, config["channel"])

    def test_the_devices_are_read_as_the_library_reads_its_file(self):
        for text, channels in self.VENDOR_FILES:
            with self.subTest(text=text), tempfile.TemporaryDirectory(prefix="velkor-python-vendor-") as folder:
                with open(os.path.join(folder, "VelkorRP.ini"), "w", encoding="utf-8", newline="") as ini:
                    ini.write(text)
                configs = self.detected_in(folder)
                self.assertEqual([c["channel"] for c in configs], channels)
                self.assertTrue(all(c["interface"] == "velkor" for c in configs))

    def test_a_folder_without_the_file_has_no_device(self):
        with tempfile.TemporaryDirectory(prefix="velkor-python-vendor-") as folder:
            self.assertEqual(self.detected_in(folder), [])


class Errors(unittest.TestCase):
    def test_refused_connect_and_missing_library_say_why(self):
        with self.assertRaisesRegex(can.CanInitializationError, "134 An invalid device Id was given"):
            open_bus(channel=7)
        with self.assertRaisesRegex(can.CanInitializationError, "136 An invalid protocol was given"):
            open_bus(protocol="CAN3")
        with self.assertRaisesRegex(can.CanInterfaceNotImplementedError, "could not be loaded"):
            can.Bus(interface="velkor", channel=1, library="/nonexistent/libRP.so")
        with self.assertRaisesRegex(ValueError, "protocol"):
            open_bus(protocol="J1708")


class Logger(unittest.TestCase):
    def test_can_logger_prints_the_traffic_and_ends_on_ctrl_c(self):
        environment = dict(os.environ, PYTHONUNBUFFERED="1")
        logger = subprocess.Popen(
            [sys.executable, "-m", "can.logger", "-i", "velkor", "-c", "1", f"--library={LIBRARY}"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
        try:
            end = time.monotonic() + DEADLINE
            seen = False
            while not seen:
                line = _read_line(logger, end)
                self.assertIsNotNone(line, "the logger printed no frame of the cable")
                seen = f"ID: {PERIODIC_ID:08x}" in line
            logger.send_signal(signal.SIGINT)
            self.assertEqual(logger.wait(DEADLINE), 0, logger.stderr.read().decode())
        finally:
            if logger.poll() is None:
                logger.kill()
                logger.wait()


class Layout(unittest.TestCase):
    """The byte layouts and filter commands, worked examples."""

    def test_messages_both_ways(self):
        cases = [
            ("J1939", 0x0CF00400, True, b"\xF8\xFE", bytes.fromhex("04F0000300FF") + b"\xF8\xFE"),
            ("J1939", 0x18EA2100, True, b"\x00\xEE\x00", bytes.fromhex("00EA00060021") + b"\x00\xEE\x00"),
            ("CAN", 0x18FEF100, True, b"\xAA", bytes.fromhex("0118FEF100AA")),
            ("CAN", 0x123, False, b"\x11", bytes.fromhex("00012311")),
        ]
        for protocol, ident, extended, data, message in cases:
            with self.subTest(protocol=protocol, ident=hex(ident)):
                self.assertEqual(layout.to_message(protocol, ident, extended, data), message)
                self.assertEqual(layout.from_message(protocol, message), (ident, extended, data))
        self.assertIsNone(layout.from_message("J1939", b"\x00" * 5))
        self.assertIsNone(layout.from_message("CAN", b"\x01\x18\xFE\xF1"))

    def test_filter_commands(self):
        entries = [
            ({"can_id": 0x18FEF100, "can_mask": 0x1FFFFFFF}, [(17, b""), (4, bytes.fromhex("07F1FE00060000"))]),
            ({"can_id": 0x21, "can_mask": 0xFF}, [(17, b""), (4, bytes.fromhex("04000000002100"))]),
            ({"can_id": 0x18EA2100, "can_mask": 0x03FFFF00}, [(17, b""), (4, bytes.fromhex("0900EA00000021"))]),
            ({"can_id": 0xF900, "can_mask": 0xFF00}, [(3, b"")]),
            ({"can_id": 0x123, "can_mask": 0x7FF, "extended": False}, [(17, b"")]),
        ]
        for can_filter, commands in entries:
            with self.subTest(can_filter=can_filter):
                self.assertEqual(layout.filter_commands("J1939", [can_filter]), commands)
        self.assertEqual(layout.filter_commands("J1939", None), [(3, b"")])
        self.assertEqual(layout.filter_commands("CAN", [{"can_id": 0x21, "can_mask": 0xFF}]),
                         [(17, b""), (5, bytes.fromhex("01000000FF00000021" "00000000FF00000021"))])
        self.assertEqual(layout.filter_commands("CAN", [{"can_id": 0x18FEF100, "can_mask": 0x1FFFFFFF}]),
                         [(17, b""), (5, bytes.fromhex("011FFFFFFF18FEF100"))])


if __name__ == "__main__":
    unittest.main()

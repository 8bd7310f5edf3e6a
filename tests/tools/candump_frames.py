"""Prints the frames of a candump log file as python-can's CanutilsLogReader reads them.

One line a frame: the time stamp with six decimals, the channel, and the frame as ID#DATA (8 digits for
a 29-bit identifier, 3 for 11 bits). The tools' tests compare these lines with what they sent.
"""
import sys

import can

for message in can.CanutilsLogReader(sys.argv[1]):
    width = 8 if message.is_extended_id else 3
    print(f"{message.timestamp:.6f} {message.channel} "
          f"{message.arbitration_id:0{width}X}#{message.data.hex().upper()}")

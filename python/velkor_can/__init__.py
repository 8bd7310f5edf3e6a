"""python-can interface for RP1210 adapter libraries: can.Bus(interface="velkor", channel=1)."""
from importlib import metadata

from .bus import VelkorBus

try:
    __version__ = metadata.version("velkor-can")
except metadata.PackageNotFoundError:  # used from the source tree
    __version__ = "unknown"

__all__ = ["VelkorBus", "__version__"]

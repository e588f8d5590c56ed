"""Device buffers as the tests use them."""
import numpy as np

from plimvard import DeviceBuffer

FILL = 0xA5  # what a destination holds before a call; the exported expectations assume it


def filled_buffer(size):
    buffer = DeviceBuffer(size)
    buffer.upload(np.full(size, FILL, dtype=np.uint8))
    return buffer

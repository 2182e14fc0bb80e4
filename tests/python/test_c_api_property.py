"""A property test of the C API as the package calls it: random sizes,
wrapped by ctypes to the 32 bits the C side takes, saved, probed and loaded
through memory kernels that threads create, fill, use and destroy in
random orders (any thread may destroy a kernel another made), and through
the system's files (files=null) beside them. Every result must be the one
host/imgfilter_host.h documents: imghostBadSize for a side outside 0 to
65535, fltOk and the very rows otherwise, fltOpenFailed for a file a kernel
does not hold. Run under ASan, it also shows that no row copy overruns the
C side's row buffer however long the row the package is handed."""
import ctypes
import random
import threading

import imgfilter
from imgfilter import _binding

SIDES = [0, 1, 7, 8, 9, 65535, 65536, -1, -65535, 2**31 - 1, 2**31, -(2**31), 2**32, 2**32 + 1, 2**32 + 8,
         2**33 + 65535, -(2**32) + 3]
THREADS, OPERATIONS = 4, 250
# A size whose save would take long (a Python callback a row) is drawn
# again, but for these edges, which the first saves take.
EDGES = [(65535, 1), (1, 65535), (0, 0), (0, 65535), (65535, 0), (65536, 1), (1, 2**32 + 65535)]


def c_side(value):
    return ctypes.c_int32(value).value


def fits(width, height):
    return 0 <= c_side(width) <= 65535 and 0 <= c_side(height) <= 65535


def random_side(chance):
    return chance.choice(SIDES) if chance.random() < 0.6 else chance.randint(-70000, 70000)


def random_size(chance):
    while True:
        width, height = random_side(chance), random_side(chance)
        if not fits(width, height) or c_side(width) * c_side(height) <= 20000 and c_side(height) <= 200:
            return width, height


def rows_of(width, height, seed):
    """The rows the C side takes for a picture, their spare bits clear."""
    size = imgfilter.row_bytes(c_side(width))
    spare = 8 * size - c_side(width)
    rows = []
    for index in range(c_side(height)):
        row = bytearray((seed + index * 31 + x * 7) & 0xFF for x in range(size))
        if size:
            row[-1] &= (0xFF << spare) & 0xFF
        rows.append(bytes(row))
    return rows


def spare_bits_cleared(line, width):
    """A loaded 1-bit line with its bits past `width` cleared, as rows_of
    makes them: the writer fills them with the row's last pixel."""
    spare = 8 * len(line) - width
    return line[:-1] + bytes([line[-1] & (0xFF << spare) & 0xFF]) if line else line


class Kernel:
    def __init__(self, handle):
        self.handle = handle
        self.files = {}  # name -> (width, height, rows) as saved, or the result info gives
        self.busy = threading.Lock()


class Run:
    """The shared state of the threads and the counts of what they did."""

    def __init__(self, folder):
        self.host = _binding.library()
        self.module = _binding.module(_binding.PROFILE_COMPLETE)
        self.folder = folder
        self.kernels = []
        self.pool = threading.Lock()
        self.counts = {}
        self.failures = []
        self.edges = list(EDGES)

    def count(self, what):
        with self.pool:
            self.counts[what] = self.counts.get(what, 0) + 1

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)

    # -- the operations ----------------------------------------------------

    def create(self, chance):
        handle = self.host.imghostMemoryKernelCreate()
        self.check(bool(handle), "create gave null")
        with self.pool:
            self.kernels.append(Kernel(handle))

    def destroy(self, chance):
        kernel = self.take(chance)
        if kernel is not None:
            with self.pool:
                self.kernels.remove(kernel)
            self.host.imghostMemoryKernelDestroy(kernel.handle)  # no call uses it: it is held

    def add_file(self, kernel, chance):
        name = chance.choice(["a", "b", "c"])
        data, expected = chance.choice([(b"not a picture at all, just text", _binding.FLT_BAD_FORMAT),
                                        (b"\0\1\0\10", _binding.FLT_READ_FAILED)])
        self.check(self.host.imghostMemoryKernelAddFile(kernel.handle, name.encode(), data, len(data)) == 1, "add")
        kernel.files[name] = expected

    def next_size(self, chance):
        with self.pool:
            return self.edges.pop() if self.edges else random_size(chance)

    def save(self, files, name, chance):
        width, height = self.next_size(chance)
        seed = chance.randrange(256)
        rows = rows_of(width, height, seed) if fits(width, height) else []
        # Rows longer than the C side's: only its own length may be copied.
        source = imgfilter._RowSource(lambda index: rows[index] + b"\xee" * 64, width)
        result = self.host.imghostSaveWith(self.module, files, name, width, height, 0,
                                           _binding.ROW_FUNCTION(source), None)
        self.check(source.failure is None, f"row function failed: {source.failure!r}")
        expected = _binding.FLT_OK if fits(width, height) else _binding.HOST_BAD_SIZE
        self.count("size refused" if expected == _binding.HOST_BAD_SIZE else "size saved")
        self.check(result == expected, f"save {width} x {height}: {result}, not {expected}")
        return (c_side(width), c_side(height), rows) if result == _binding.FLT_OK else None

    def probe(self, files, name, expected):
        info = _binding.FltFileInfo()
        result = self.host.imghostInfoWith(self.module, files, name, ctypes.byref(info))
        wanted = expected if isinstance(expected, int) else _binding.FLT_OK
        self.check(result == wanted, f"info of {name!r}: {result}, not {wanted}")
        if result == _binding.FLT_OK and not isinstance(expected, int):
            self.check((info.width, info.height) == expected[:2], f"info of {name!r}: {info.width} x {info.height}")
        return info if result == _binding.FLT_OK else None

    def load(self, files, name, expected, chance):
        info = self.probe(files, name, expected)
        if info is None or isinstance(expected, int):
            return
        bad = chance.random() < 0.3
        if bad:  # a description no header holds
            info.height = chance.choice([-1, 65536, 2**31 - 1, -(2**31)])
        lines = []
        sink = _binding.LINE_FUNCTION(lambda user, picture, line, index: lines.append(
            ctypes.string_at(line, picture.contents.lineBytes)) or _binding.FLT_OK)
        delivered = ctypes.c_int32(0)
        result = self.host.imghostLoadWith(self.module, files, name, ctypes.byref(info), 0, sink, None,
                                           None, ctypes.byref(delivered))
        if bad:
            self.check(result == _binding.HOST_BAD_SIZE and lines == [], f"load of height {info.height}: {result}")
        else:
            lines = [spare_bits_cleared(line, expected[0]) for line in lines]
            self.check(result == _binding.FLT_OK and lines == expected[2], f"load of {name!r}: {result}")

    def in_memory(self, chance):
        kernel = self.take(chance)
        if kernel is None:
            return
        try:
            action = chance.choice(["add", "save", "info", "load"])
            self.count(action)
            name = chance.choice(["a", "b", "c", "d"])
            if action == "add":
                self.add_file(kernel, chance)
            elif action == "save":
                saved = self.save(kernel.handle, name.encode(), chance)
                if saved is not None:
                    kernel.files[name] = saved
            else:
                expected = kernel.files.get(name, _binding.FLT_OPEN_FAILED)
                if action == "info":
                    self.probe(kernel.handle, name.encode(), expected)
                else:
                    self.load(kernel.handle, name.encode(), expected, chance)
        finally:
            kernel.busy.release()

    def on_disk(self, chance, saved):
        """The system's files, while other threads' memory kernels serve."""
        self.count("disk")
        name = f"{self.folder}/{threading.get_ident()}.img".encode()
        if chance.random() < 0.5 or name not in saved:
            result = self.save(None, name, chance)
            if result is not None:
                saved[name] = result
        else:
            self.load(None, name, saved[name], chance)

    def take(self, chance):
        """A kernel no call uses, held; None when there is none free."""
        with self.pool:
            free = [kernel for kernel in self.kernels if not kernel.busy.locked()]
            chance.shuffle(free)
            for kernel in free:
                if kernel.busy.acquire(blocking=False):
                    return kernel
        return None

    def work(self, seed):
        chance = random.Random(seed)
        saved = {}
        try:
            for _ in range(OPERATIONS):
                pick = chance.random()
                if pick < 0.12:
                    self.count("create")
                    self.create(chance)
                elif pick < 0.2:
                    self.count("destroy")
                    self.destroy(chance)
                elif pick < 0.35:
                    self.on_disk(chance, saved)
                else:
                    self.in_memory(chance)
        except BaseException as failure:  # noqa: B036 - reported by the test
            self.failures.append(repr(failure))


def test_results_are_the_documented_ones_in_any_order_on_any_thread(tmp_path):
    run = Run(tmp_path)
    threads = [threading.Thread(target=run.work, args=(seed,)) for seed in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for kernel in run.kernels:
        run.host.imghostMemoryKernelDestroy(kernel.handle)
    print("operations:", THREADS * OPERATIONS, sorted(run.counts.items()))
    assert run.failures == []
    assert all(run.counts.get(kind, 0) > 0 for kind in ("create", "destroy", "add", "save", "info", "load", "disk",
                                                      "size refused", "size saved"))
    assert run.edges == []

"""The files a path names, checked and prepared before the module sees
them, as imgconv does (imgconv/input_file.cpp, output_file.cpp):

- a file to read must be a regular file: a FIFO would make the module's
  first read wait for a writer for ever, and a device or a folder is no
  picture;
- a file is written as a temporary beside it, renamed over it only once
  the module's save is whole and the file is on the disk, so that a failed
  save leaves the old file as it was.
"""
import errno
import os
import stat
import tempfile
import threading

from imgfilter import _binding

# The temporary's name: of fixed length, so that any name the file system
# takes for the target also works for the save.
_TEMPORARY_PREFIX = ".imgfilter-"


class FileRefused(Exception):
    """A path refused before the module was called: `text` in imgconv's
    words, `result` the module's code for the step, `reason` an errno value
    or None."""

    def __init__(self, text, result, reason=None):
        super().__init__(text)
        self.text = text
        self.result = result
        self.reason = reason


def _kind_of(mode):
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    if stat.S_ISSOCK(mode):
        return "a socket"
    return "a special file"


def check_readable(path):
    """Refuses a path that is no regular file. One the system cannot find
    is left to the module, which says so with the kernel's reason."""
    try:
        status = os.stat(path)
    except OSError:
        return
    if stat.S_ISDIR(status.st_mode):
        raise FileRefused(f"cannot read {path}: {os.strerror(errno.EISDIR)}", _binding.FLT_OPEN_FAILED, errno.EISDIR)
    if not stat.S_ISREG(status.st_mode):
        raise FileRefused(
            f"cannot read {path}: {_kind_of(status.st_mode)}, not a regular file (give its bytes to read it)",
            _binding.FLT_OPEN_FAILED,
        )


_creation_mode = None
_creation_mode_lock = threading.Lock()


def creation_mode():
    """The mode a new file gets: 0666 less the umask, read once (the umask
    is only read by setting it)."""
    global _creation_mode
    with _creation_mode_lock:
        if _creation_mode is None:
            mask = os.umask(0)
            os.umask(mask)
            _creation_mode = 0o666 & ~mask
        return _creation_mode


def _same_file(a, b):
    return a.st_dev == b.st_dev and a.st_ino == b.st_ino


def _is_standard_stream(status):
    """The file standard output or error goes to, by another name
    (/dev/stdout): written where the stream writes."""
    for descriptor in (1, 2):
        try:
            if _same_file(os.fstat(descriptor), status):
                return True
        except OSError:
            pass
    return False


class Output:
    """Where a save to `target` writes (`path`), and how it is finished.

    A regular file, or a name that does not exist yet, is written as a
    temporary in the same folder (the file a symbolic link names, for a
    link, so that the link stays), with the mode of the file it replaces.
    A link to nothing gets the file it names the same way. Devices, FIFOs
    and standard streams are written directly, as imgconv writes them. Use as a context manager: leaving it
    without commit() removes the temporary."""

    def __init__(self, target):
        self.target = target
        self.path = target
        self._place = None  # where the temporary goes once whole; None: written directly
        self._temporary = None

    def __enter__(self):
        try:
            status = os.stat(self.target)
        except FileNotFoundError:
            # A new file; for a link to nothing, the file the link names,
            # made beside where it goes so that a failure leaves nothing
            # there either.
            self._create_temporary(os.path.realpath(self.target), None, creation_mode())
            return self
        except OSError as failure:
            raise self._refusal("cannot create", _binding.FLT_CREATE_FAILED, failure.errno) from None
        if stat.S_ISDIR(status.st_mode):
            raise self._refusal("cannot write", _binding.FLT_CREATE_FAILED, errno.EISDIR)
        if stat.S_ISREG(status.st_mode) and not _is_standard_stream(status):
            self._create_temporary(os.path.realpath(self.target), status, stat.S_IMODE(status.st_mode))
        return self

    def __exit__(self, *exception):
        if self._temporary is not None:
            _remove(self._temporary)
            self._temporary = None

    def commit(self):
        """Writes the temporary out to the disk and renames it over the
        target: a write the file system deferred fails here, not after."""
        if self._temporary is None:
            return
        try:
            _sync(self._temporary)
            os.rename(self._temporary, self._place)
        except OSError as failure:
            raise self._refusal("cannot write", _binding.FLT_WRITE_FAILED, failure.errno) from None
        self._temporary = None

    def _create_temporary(self, place, existing, mode):
        try:
            descriptor, name = tempfile.mkstemp(prefix=_TEMPORARY_PREFIX, dir=os.path.dirname(place) or ".")
        except OSError as failure:
            # mkstemp names the folder's problem; say it of the file asked for.
            raise self._refusal("cannot create", _binding.FLT_CREATE_FAILED, failure.errno) from None
        try:
            os.fchmod(descriptor, mode)
            if existing is not None and os.geteuid() == 0:
                _keep_owner(descriptor, existing)
        except OSError as failure:
            _remove(name)
            raise self._refusal("cannot create", _binding.FLT_CREATE_FAILED, failure.errno) from None
        finally:
            os.close(descriptor)  # the module creates the file afresh by name
        self._temporary = name
        self._place = place
        self.path = name

    def _refusal(self, what, result, reason):
        return FileRefused(_binding.with_reason(f"{what} {self.target}", reason), result, reason)


def _remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass  # gone already, or its folder went


def _keep_owner(descriptor, existing):
    try:
        os.fchown(descriptor, existing.st_uid, existing.st_gid)
    except OSError:
        pass  # kept where it can be


def _sync(path):
    descriptor = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)

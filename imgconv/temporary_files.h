// The temporary files imgconv makes (outputs before they are renamed into
// place, standard input read into a file) and their removal when the
// process is stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE. Every
// temporary is created, renamed and removed under one lock, which a
// watcher thread takes before it removes what is left and ends the process
// with the signal it received, as the signal's default action would.
#ifndef IMGFILTER_IMGCONV_TEMPORARY_FILES_H
#define IMGFILTER_IMGCONV_TEMPORARY_FILES_H

#include <string>

#include <sys/types.h>

namespace imgconv {

// The folder for temporary files that belong to no output folder (the copy
// of standard input, an IMG file bound for a FIFO or a device): $TMPDIR,
// else /tmp.
std::string temporaryFolder();

// Installs the signal handlers and starts the watcher thread. Called once,
// before any temporary file is made and before other threads start.
void removeTemporariesOnSignal();

// When a stopping signal has arrived, waits for the watcher to end the
// process, so that the process ends with the signal and not with an exit
// status of its own. Called before the process exits.
void waitIfStopping();

// Creates a new file from `pattern` (ending in XXXXXX, replaced by
// mkostemp) with permissions `mode` and records it. Returns the open
// descriptor, or -1 with errno set.
int createTemporary(std::string& pattern, mode_t mode);

// Renames a recorded temporary to `target` and forgets it. False, with
// errno set, when the rename fails (the file stays recorded).
bool renameTemporary(const std::string& path, const std::string& target);

// Removes a recorded temporary and forgets it.
void removeTemporary(const std::string& path);

}  // namespace imgconv

#endif

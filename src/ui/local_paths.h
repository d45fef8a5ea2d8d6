// The paths the window hands to the analysis: as the file system has them, byte for byte.
//
// On Linux a file name is a sequence of bytes that need not be UTF-8 (a CP949 name unpacked from
// an archive made on Korean Windows, a Latin-1 name). Qt decodes names to QString, and a name that
// is not UTF-8 would come back with U+FFFD in place of its bytes and name no file. These functions
// take the bytes from where they are still whole: a URL's percent-encoded path, or
// QFile::encodeName of a name Qt decoded itself. On Windows names are UTF-16 and come out as UTF-8
// with forward slashes (C:/Users/a/doc.hwp), the form in which Qt hands over a dropped file.
#pragma once

#include <QList>
#include <QMimeData>
#include <QString>
#include <QUrl>
#include <string>
#include <vector>

namespace kestrel::ui {

// The local path of a file URL; the empty path for a URL that names no local file (a web
// address), which the analysis reports as a file that cannot be opened.
[[nodiscard]] std::string LocalPathOf(const QUrl& url);

// The local paths of dropped or pasted data, in order: its URLs when it has any (read from the raw
// text/uri-list, so that no byte is lost in Qt's decoding), else PathsInText of its text.
[[nodiscard]] std::vector<std::string> LocalPathsOf(const QMimeData& data);

// The paths named in pasted text, one a line: "file:" URLs and absolute paths; blank lines and
// anything else are left out. Surrounding blanks and a carriage return at a line's end go.
[[nodiscard]] std::vector<std::string> PathsInText(const QString& text);

// A path given on the command line (bytes on POSIX, UTF-8 on Windows), made absolute against
// `current_folder` (same form) as a drop would give it.
[[nodiscard]] std::string AbsoluteArgument(const std::string& argument,
                                           const std::string& current_folder);

// The process's current folder in the same form.
[[nodiscard]] std::string CurrentFolder();

// A name that Qt decoded (a file dialog's choice) back in the file system's form.
[[nodiscard]] std::string PathOfName(const QString& name);

}  // namespace kestrel::ui

#include "ui/local_paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#endif

namespace kestrel::ui {
namespace {

#ifndef _WIN32
std::string Bytes(const QByteArray& b) {
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}
#endif

bool IsAbsolute(const std::string& path) {
#ifdef _WIN32
  // C:/..., C:\..., \\server\share, //server/share
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\')) return true;
  return path.starts_with("//") || path.starts_with("\\\\");
#else
  return path.starts_with('/');
#endif
}

}  // namespace

std::string LocalPathOf(const QUrl& url) {
  if (!url.isLocalFile()) return {};
#ifdef _WIN32
  return QDir::fromNativeSeparators(url.toLocalFile()).toStdString();
#else
  // The encoded path keeps every byte that is not UTF-8 as %XX; decoding the percent escapes
  // gives the bytes back. A host other than this machine's makes it a network path, as
  // QUrl::toLocalFile() would.
  std::string path =
      Bytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
  const QString host = url.host();
  if (!host.isEmpty() && host != QLatin1String("localhost")) {
    path = "//" + Bytes(host.toUtf8()) + path;
  }
  return path;
#endif
}

std::vector<std::string> LocalPathsOf(const QMimeData& data) {
  std::vector<std::string> paths;
  if (data.hasUrls()) {
    // text/uri-list: one URI a line, lines beginning with '#' are comments (RFC 2483).
    const QByteArray raw = data.data(QStringLiteral("text/uri-list"));
    if (!raw.isEmpty()) {
      for (QByteArray line : raw.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        paths.push_back(LocalPathOf(QUrl::fromEncoded(line)));
      }
      return paths;
    }
    for (const QUrl& url : data.urls()) paths.push_back(LocalPathOf(url));
    return paths;
  }
  if (data.hasText()) return PathsInText(data.text());
  return paths;
}

std::vector<std::string> PathsInText(const QString& text) {
  std::vector<std::string> paths;
  for (QString line : text.split(QLatin1Char('\n'))) {
    line = line.trimmed();
    if (line.isEmpty()) continue;
    if (line.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
      const QUrl url = QUrl::fromEncoded(line.toUtf8());
      if (url.isValid() && url.isLocalFile()) paths.push_back(LocalPathOf(url));
      continue;
    }
    std::string path = PathOfName(line);
    if (IsAbsolute(path)) paths.push_back(std::move(path));
  }
  return paths;
}

std::string AbsoluteArgument(const std::string& argument, const std::string& current_folder) {
  std::string path = argument;
#ifdef _WIN32
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
#endif
  if (path.empty() || IsAbsolute(path) || current_folder.empty()) return path;
  std::string folder = current_folder;
#ifdef _WIN32
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
#endif
  if (!folder.ends_with('/')) folder.push_back('/');
  return folder + path;
}

std::string CurrentFolder() {
#ifdef _WIN32
  return QDir::currentPath().toStdString();
#else
  // getcwd gives the bytes; QDir::currentPath() would decode them.
  std::string buf(4096, '\0');
  for (int tries = 0; tries < 8; ++tries) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.c_str());
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  return {};
#endif
}

std::string PathOfName(const QString& name) {
#ifdef _WIN32
  return QDir::fromNativeSeparators(name).toStdString();
#else
  return Bytes(QFile::encodeName(name));
#endif
}

}  // namespace kestrel::ui

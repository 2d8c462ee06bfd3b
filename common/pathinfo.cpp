// Path splitting and file-name tests.

#include "pathinfo.h"

#include <cerrno>

#include <unistd.h>

namespace {

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

bool validNamePart(const std::string &name) { return !name.empty() && isAsciiAlnum(name[0]); }

} // namespace

// Worked through "c:\src\a.lib": the drive is "c:", the directory "\src\" with its trailing
// separator, the file name "a" and the extension ".lib".
PathInfo::PathInfo(const std::string &path)
{
    size_t pos = 0;
    // Only the second character is tested, so any first character makes a drive, e.g. "x:y.o"
    // gives drive "x:".
    if (path.size() >= 2 && path[1] == ':') {
        cDrive = path.substr(0, DRIVE_MAX);
        pos = 2;
    }

    size_t slash = path.find_last_of("/\\");
    size_t nameStart = pos;
    if (slash != std::string::npos && slash >= pos) {
        cDir = path.substr(pos, slash + 1 - pos);
        nameStart = slash + 1;
    }

    // A dot in the directory part is not an extension: "d.x/file" gives file name "file" and no
    // extension. A leading dot, as in ".o", leaves the file name empty and ".o" as the extension.
    size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && dot >= nameStart) {
        cFname = path.substr(nameStart, dot - nameStart);
        cExt = path.substr(dot);
    } else {
        cFname = path.substr(nameStart);
    }
}

std::string PathInfo::path() const { return cDrive + cDir; }
std::string PathInfo::name() const { return cFname + cExt; }
std::string PathInfo::baseName() const { return cFname; }
std::string PathInfo::ext() const { return cExt; }

// With "c:a.o" the directory is empty, so the result is "a.o" and the drive is lost.
std::string PathInfo::fullName() const { return (cDir.empty() ? std::string() : cDrive + cDir) + cFname + cExt; }

bool PathInfo::hasPath() const { return !cDir.empty(); }
bool PathInfo::hasName() const { return !cFname.empty(); }

bool PathInfo::pathExists() const { return hasPath() && DirInfo(path()).dirExists(); }

bool PathInfo::fileExists() const
{
    if (!hasName())
        return false;
    // Without a directory only name() is checked, relative to the current directory, so a drive
    // alone is ignored here as well.
    std::string file = hasPath() ? fullName() : name();
    // Only a name that is not there, or lies where the user may not look,
    // is absent; a check that fails for its own reason (a failing disk, a
    // loop of links) leaves it to the open to name that reason.
    return access(hostPath(file).c_str(), F_OK) == 0 || (errno != ENOENT && errno != ENOTDIR && errno != EACCES);
}

void PathInfo::print(std::ostream &out) const
{
    out << "path()='" << path() << "' \n";
    out << "name()='" << name() << "' \n";
    out << "ext()='" << ext() << "' \n";
    out << "fullName()='" << fullName() << "' \n";
    out << "hasName()=" << (hasName() ? 1 : 0) << '\n';
    out << "hasPath()=" << (hasPath() ? 1 : 0) << '\n';
    out << "pathExists()=" << (pathExists() ? 1 : 0) << '\n';
    out << "fileExists()=" << (fileExists() ? 1 : 0) << '\n';
}

std::string hostPath(const std::string &name)
{
    std::string path = name;
    for (char &c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// Tested on name plus extension, so ".o" fails because its first character is '.', while "1.o"
// passes.
bool isValidFileName(const std::string &text) { return validNamePart(PathInfo(text).name()); }

bool isNumber(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool isObjectFile(const std::string &text)
{
    PathInfo info(text);
    std::string name = info.name();
    // The extension is compared without regard to case, so "x.O" passes, with its length of 3.
    return name.size() > 2 && validNamePart(name) && equalsIgnoringCase(info.ext(), ".o");
}

bool isLibraryFile(const std::string &text)
{
    PathInfo info(text);
    std::string name = info.name();
    // "a.lib" has length 5 and passes; "A.LIB" passes too.
    return name.size() > 4 && validNamePart(name) && equalsIgnoringCase(info.ext(), ".lib");
}

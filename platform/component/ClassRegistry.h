// CClassRegistry: which library implements each registered class.
//
// The registry is a text file of sections, one per class or type library:
//
//     # comment
//     [class {5B0C2F7A-...}]
//     ProgID=RACKMAP.RackmapCtrl.1
//     Name=Rackmap Control
//     Library=/usr/lib/librackmap.so
//
// Section kinds are "class" and "typelib"; keys and values are free text without line breaks.
// The per-user file is $TARVO_COMPONENT_REGISTRY when that is set, else
// $XDG_CONFIG_HOME/tarvo/components.conf, else ~/.config/tarvo/components.conf; the optional
// system file is /etc/tarvo/components.conf. Lookups ask the user file first. Registration
// writes only the user file, atomically and under an advisory lock.
//
// Reading is bounded (file size, line length, section count) and strict: a line that is none of
// comment, blank, section header or key=value inside a section rejects the whole file, so a
// damaged registry is reported instead of half used.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/component/FileTrust.h"

namespace component {

struct CRegistryEntry {
    std::string kind;  // "class" or "typelib"
    std::string id;    // "{...}" text
    std::vector<std::pair<std::string, std::string>> values;

    // The value of key, or empty.
    std::string Get(std::string_view key) const {
        for (const auto& [k, v] : values) {
            if (k == key) {
                return v;
            }
        }
        return {};
    }
    void Set(std::string key, std::string value) {
        for (auto& [k, v] : values) {
            if (k == key) {
                v = std::move(value);
                return;
            }
        }
        values.emplace_back(std::move(key), std::move(value));
    }
};

class CClassRegistry {
  public:
    static constexpr std::size_t kMaxFileBytes = 1 << 20;
    static constexpr std::size_t kMaxLineBytes = 4096;
    static constexpr std::size_t kMaxEntries = 4096;

    static std::string UserFile() {
        if (const char* p = std::getenv("TARVO_COMPONENT_REGISTRY"); p != nullptr && *p != 0) {
            return p;
        }
        if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
            return std::string(x) + "/tarvo/components.conf";
        }
        const char* home = std::getenv("HOME");
        return std::string(home != nullptr ? home : "") + "/.config/tarvo/components.conf";
    }
    static std::string SystemFile() { return "/etc/tarvo/components.conf"; }

    // Ids compare without regard to case ("{abc...}" and "{ABC...}" are one class).
    static bool SameId(std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    }

    // Reads path. A missing file is an empty registry. A file that another user can write, or
    // that is malformed, fails with the reason in *error and leaves this registry unchanged.
    bool Load(const std::string& path, std::string* error) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                entries_.clear();
                return true;
            }
            *error = path + ": " + std::strerror(errno);
            return false;
        }
        std::string resolved;
        if (!IsTrustedFile(path, error, &resolved)) {
            return false;
        }
        if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) {
            *error = path + ": registry file too large";
            return false;
        }
        std::ifstream in(resolved, std::ios::binary);
        if (!in) {
            *error = path + ": cannot be read";
            return false;
        }
        std::stringstream text;
        text << in.rdbuf();
        return Parse(text.str(), path, error);
    }

    bool Parse(const std::string& text, const std::string& name, std::string* error) {
        if (text.size() > kMaxFileBytes) {
            *error = name + ": registry file too large";
            return false;
        }
        std::vector<CRegistryEntry> parsed;
        std::size_t pos = 0;
        int lineNo = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) {
                end = text.size();
            }
            std::string_view line(text.data() + pos, end - pos);
            pos = end + 1;
            ++lineNo;
            auto fail = [&](const char* what) {
                *error = name + ":" + std::to_string(lineNo) + ": " + what;
                return false;
            };
            if (line.size() > kMaxLineBytes) {
                return fail("line too long");
            }
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            line = Trim(line);
            if (line.empty() || line[0] == '#' || line[0] == ';') {
                continue;
            }
            if (line.front() == '[') {
                std::size_t space = line.find(' ');
                if (line.back() != ']' || space == std::string_view::npos) {
                    return fail("malformed section header");
                }
                CRegistryEntry e;
                e.kind = std::string(Trim(line.substr(1, space - 1)));
                e.id = std::string(Trim(line.substr(space + 1, line.size() - space - 2)));
                if ((e.kind != "class" && e.kind != "typelib") || e.id.empty()) {
                    return fail("unknown section kind or missing id");
                }
                if (parsed.size() == kMaxEntries) {
                    return fail("too many sections");
                }
                parsed.push_back(std::move(e));
                continue;
            }
            std::size_t eq = line.find('=');
            if (eq == std::string_view::npos || eq == 0) {
                return fail("expected key=value");
            }
            if (parsed.empty()) {
                return fail("key=value outside a section");
            }
            parsed.back().Set(std::string(Trim(line.substr(0, eq))),
                              std::string(Trim(line.substr(eq + 1))));
        }
        entries_ = std::move(parsed);
        return true;
    }

    std::string Text() const {
        std::string out = "# tarvo component registry\n";
        for (const auto& e : entries_) {
            out += "\n[" + e.kind + " " + e.id + "]\n";
            for (const auto& [k, v] : e.values) {
                out += k + "=" + v + "\n";
            }
        }
        return out;
    }

    // Writes path atomically (a temporary file renamed over it), mode 0644, creating missing
    // folders with mode 0700. Values with line breaks are refused, as they would not read back.
    bool Save(const std::string& path, std::string* error) const {
        for (const auto& e : entries_) {
            for (const auto& [k, v] : e.values) {
                if (HasBreak(k) || HasBreak(v) || k.find('=') != std::string::npos) {
                    *error = "registry value of " + e.id + " cannot be stored: " + k;
                    return false;
                }
            }
            if (HasBreak(e.id) || e.id.find(']') != std::string::npos) {
                *error = "registry id cannot be stored: " + e.id;
                return false;
            }
        }
        if (!MakeParentDirs(path, error)) {
            return false;
        }
        std::string tmp = path + ".tmp." + std::to_string(getpid());
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = tmp + ": " + std::strerror(errno);
            return false;
        }
        std::string text = Text();
        bool ok = fchmod(fd, 0644) == 0;
        for (std::size_t done = 0; ok && done < text.size();) {
            ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ok = n > 0;
            done += ok ? static_cast<std::size_t>(n) : 0;
        }
        ok = ok && fsync(fd) == 0;
        ok = (close(fd) == 0) && ok;
        if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
            *error = path + ": cannot be written: " + std::strerror(errno);
            unlink(tmp.c_str());
            return false;
        }
        return true;
    }

    // Loads path, applies change and saves the result, all under an exclusive lock on
    // path + ".lock", so that two registrations at once do not lose each other's entries.
    // change answers false to leave the file as it is.
    static bool Update(const std::string& path, const std::function<bool(CClassRegistry&)>& change,
                       std::string* error) {
        if (!MakeParentDirs(path, error)) {
            return false;
        }
        std::string lockPath = path + ".lock";
        int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0) {
            *error = lockPath + ": " + std::strerror(errno);
            return false;
        }
        while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
        CClassRegistry registry;
        bool ok = registry.Load(path, error);
        if (ok && change(registry)) {
            ok = registry.Save(path, error);
        }
        flock(lock, LOCK_UN);
        close(lock);
        return ok;
    }

    const std::vector<CRegistryEntry>& Entries() const { return entries_; }

    const CRegistryEntry* Find(std::string_view kind, std::string_view id) const {
        for (const auto& e : entries_) {
            if (e.kind == kind && SameId(e.id, id)) {
                return &e;
            }
        }
        return nullptr;
    }
    // The class whose id or program id is classOrProgId.
    const CRegistryEntry* FindClass(std::string_view classOrProgId) const {
        for (const auto& e : entries_) {
            if (e.kind == "class" &&
                (SameId(e.id, classOrProgId) || e.Get("ProgID") == classOrProgId)) {
                return &e;
            }
        }
        return nullptr;
    }
    // Replaces the entry of the same kind and id, or appends it.
    void Put(CRegistryEntry entry) {
        for (auto& e : entries_) {
            if (e.kind == entry.kind && SameId(e.id, entry.id)) {
                e = std::move(entry);
                return;
            }
        }
        entries_.push_back(std::move(entry));
    }
    bool Remove(std::string_view kind, std::string_view id) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const CRegistryEntry& e) {
            return e.kind == kind && SameId(e.id, id);
        });
        if (it == entries_.end()) {
            return false;
        }
        entries_.erase(it);
        return true;
    }

  private:
    static std::string_view Trim(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
            s.remove_prefix(1);
        }
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
            s.remove_suffix(1);
        }
        return s;
    }
    static bool HasBreak(std::string_view s) {
        return s.find_first_of("\r\n") != std::string_view::npos;
    }
    static bool MakeParentDirs(const std::string& path, std::string* error) {
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            std::string dir = path.substr(0, slash);
            if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
                *error = dir + ": " + std::strerror(errno);
                return false;
            }
        }
        return true;
    }

    std::vector<CRegistryEntry> entries_;
};

}  // namespace component

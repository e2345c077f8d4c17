/*
 * Holds a settings file as its lines, so that reads work by name and a save writes every untouched
 * line back as found, together with the encoding, byte-order mark and line ending. Parsing splits
 * the decoded text into a preamble and sections; each section maps a key to its first line, and
 * first_section_ maps a name to its first section. Duplicates therefore stay in the text, but only
 * the first one is read or changed. write_string and section_for_writing keep these maps in step.
 * update serialises writers, rereads the file, applies an edit and replaces the file.
 */
#include "config/ini_file.h"

#include "config/file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dnc
{

namespace
{

// A settings file is small; anything larger is not one.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// How long a writer waits for another writer of the same file.
constexpr auto kLockWait = std::chrono::seconds(5);
// The interval between lock attempts: at most about 2500 tries fit within kLockWait.
constexpr auto kLockPoll = std::chrono::milliseconds(2);

// Position stored for a name in a NameIndex, or -1.
template <typename Index> int index_of(const Index &index, QStringView name)
{
    const auto found = index.find(name);
    return found == index.end() ? -1 : found->second;
}

// UTF-8 where the bytes are UTF-8, Latin-1 for every byte that is not part
// of a well-formed UTF-8 sequence. Leading UTF-8 byte-order marks are
// dropped.
QString decode_text(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    qsizetype i = 0;
    // Every leading mark is skipped, not only the first one.
    while (i + 3 <= n && p[i] == 0xEF && p[i + 1] == 0xBB && p[i + 2] == 0xBF)
        i += 3;
    while (i < n) {
        qsizetype run = i;
        // A run of ASCII bytes is copied with a single append.
        while (run < n && p[run] < 0x80)
            ++run;
        if (run > i) {
            out.append(QLatin1StringView(bytes.constData() + i, run - i));
            i = run;
            continue;
        }
        const unsigned lead = p[i];
        int length = 0;
        char32_t code = 0;
        char32_t smallest = 0;
        // The lead byte fixes the sequence length and the lowest code point that length may
        // encode. A continuation byte (10xxxxxx) or a byte from 0xF8 up leaves the length at 0 and
        // falls back to Latin-1.
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            smallest = 0x10000;
        }
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            const unsigned next = p[i + k];
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Rejects overlong forms, values above U+10FFFF and surrogates. For example, C0 80 builds
        // code 0, which is below the smallest value 0x80, so C0 becomes U+00C0 and 80 is then
        // decoded as a byte of its own.
        valid = valid && code >= smallest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            // A bad lead byte becomes the Latin-1 character of the same value, and decoding goes
            // on at the next byte, so one bad byte never swallows the bytes after it.
            out.append(QChar(lead));
            ++i;
            continue;
        }
        // Code points above U+FFFF need a surrogate pair; for example, F0 9F 98 80 builds 0x1F600.
        if (code >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(code)));
            out.append(QChar(QChar::lowSurrogate(code)));
        } else {
            out.append(QChar(char16_t(code)));
        }
        i += length;
    }
    return out;
}

// UTF-16 code units of the given byte order; an odd last byte is dropped.
QString decode_utf16(const QByteArray &bytes, bool little_endian)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    QString out(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const unsigned a = p[2 * i];
        const unsigned b = p[2 * i + 1];
        // For example, bytes 41 00 give U+0041 when read little-endian and U+4100 when read
        // big-endian.
        out[i] = QChar(char16_t(little_endian ? (b << 8 | a) : (a << 8 | b)));
    }
    return out;
}

// A name or value written into one line: line breaks become blanks.
QString one_line(const QString &text)
{
    // Without this, a value holding a line break would split into a second line, which could read
    // back as another key or a header.
    QString out = text;
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

// Serialises writers of one process; the lock file below serialises
// processes.
std::mutex &update_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// An advisory lock on "<file>.lock", held while the file is read, changed
// and replaced. It is released when the process ends, however it ends.
class WriterLock
{
public:
    explicit WriterLock(const QString &target)
    {
        const QByteArray name = QFile::encodeName(target + QStringLiteral(".lock"));
        // Read access is enough for flock(), so the lock file can be shared
        // by every user who may write DNC.ini.
        fd_ = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    ~WriterLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;

    // False only when another writer holds the lock for too long. Without a
    // lock file (a folder that may not be written) the writer goes on and
    // the write itself reports why it fails.
    bool acquire()
    {
        if (fd_ < 0)
            return true;
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        // The attempts do not block, so the wait can end at the deadline; an EINTR is simply
        // retried.
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            // Any other flock error lets the writer go on without the lock, the same as having no
            // lock file.
            if (errno != EWOULDBLOCK && errno != EINTR)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(kLockPoll);
        }
        return true;
    }

private:
    // -1 when the lock file could not be opened; acquire then succeeds at once.
    int fd_ = -1;
};

} // namespace

// An empty folder gives the bare file name, which is relative to the working directory; "/data"
// and "/data/" both give "/data/" followed by the name.
QString dnc_ini_path(const QString &user_data_folder)
{
    QString folder = user_data_folder;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QLatin1String(kDncIniFileName);
}

std::size_t IniFile::NameHash::operator()(QStringView name) const
{
    // Lowers A to Z and case-folds other characters, first joining a surrogate pair into one code
    // point, so names that differ only in letter case get the same hash.
    std::size_t hash = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name.at(i).unicode();
        if (c < 0x80) {
            hash = hash * 31 + (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), name.at(++i).unicode());
        hash = hash * 31 + QChar::toCaseFolded(c);
    }
    return hash;
}

IniFile::IniFile(const QString &path) : path_(path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat state {
    };
    // A missing file is not an error: the object stays empty with exists_ false, and a save
    // creates the file.
    exists_ = ::stat(name.constData(), &state) == 0;
    if (!exists_)
        return;
    auto refuse = [&](const QString &why) {
        read_error_ = QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), why);
    };
    // Opened without waiting (a FIFO would wait for a writer) and looked at
    // again once open: only a regular file of a sane size is read.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        refuse(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    QByteArray bytes;
    // The type and size are checked on the open descriptor, so a file swapped between stat and
    // open is judged by what was actually opened.
    if (::fstat(fd, &state) != 0) {
        refuse(QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!S_ISREG(state.st_mode)) {
        refuse(QStringLiteral("not a regular file"));
    } else if (state.st_size > kMaxFileSize) {
        refuse(QStringLiteral("larger than %1 bytes, not a settings file").arg(kMaxFileSize));
    } else {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                refuse(QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
            if (n == 0)
                break;
            bytes.append(chunk, n);
            // The size is checked again while reading, because the file can grow after fstat.
            if (bytes.size() > kMaxFileSize) {
                refuse(
                    QStringLiteral("larger than %1 bytes, not a settings file").arg(kMaxFileSize));
                break;
            }
        }
    }
    ::close(fd);
    // After any read error nothing is parsed, so the object holds no settings and update refuses
    // to save over the file.
    if (read_error_.isEmpty())
        parse(bytes);
}

IniFile IniFile::from_bytes(const QByteArray &bytes)
{
    IniFile ini;
    ini.parse(bytes);
    return ini;
}

void IniFile::parse(const QByteArray &bytes)
{
    QString text;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    // A UTF-16 mark selects that encoding; otherwise the bytes are read as UTF-8 with a Latin-1
    // fallback. The encoding is kept so that to_bytes writes the same form back.
    if (bytes.size() >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        encoding_ = p[0] == 0xFF ? Encoding::Utf16Le : Encoding::Utf16Be;
        text = decode_utf16(bytes.mid(2), encoding_ == Encoding::Utf16Le);
    } else {
        encoding_ = bytes.startsWith("\xEF\xBB\xBF") ? Encoding::Utf8WithMark : Encoding::Utf8;
        text = decode_text(bytes);
    }
    const qsizetype first_break = text.indexOf(QLatin1Char('\n'));
    // The ending of the first line decides for the whole file: "a=1\r\nb=2\n" is written back with
    // CRLF on every line.
    crlf_ = first_break > 0 && text.at(first_break - 1) == QLatin1Char('\r');

    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        QStringView raw = QStringView(text).mid(start, end - start);
        while (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);
        start = end + 1;

        const QStringView trimmed = raw.trimmed();
        // A header without a closing bracket still opens a section named by the rest of the line:
        // "[Main" gives "Main". The raw line is kept as the header text.
        if (trimmed.startsWith(QLatin1Char('['))) {
            QStringView name = trimmed.mid(1);
            const qsizetype close = name.indexOf(QLatin1Char(']'));
            if (close >= 0)
                name.truncate(close);
            sections_.append(Section{name.trimmed().toString(), raw.toString(), {}, {}});
            continue;
        }
        Line line{raw.toString(), {}, {}};
        const bool comment =
            trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        // A line counts as key=value only inside a section, when it is not a comment and has a
        // non-empty name before the first "="; "=x" and preamble lines keep only their text.
        if (!comment && equals > 0 && !sections_.isEmpty()) {
            line.key = trimmed.left(equals).trimmed().toString();
            line.value = trimmed.mid(equals + 1).trimmed().toString();
        }
        if (sections_.isEmpty())
            preamble_.append(std::move(line));
        else
            append_line(sections_.last(), std::move(line));
    }
    // Only section names are indexed here; each section's key map was filled line by line in
    // append_line.
    reindex_sections();
}

void IniFile::append_line(Section &section, Line line)
{
    // try_emplace keeps the first position, so with "A=1" followed by "A=2", reads see 1 and
    // writes change that first line.
    if (!line.key.isEmpty())
        section.first_key.try_emplace(line.key, int(section.lines.size()));
    section.lines.append(std::move(line));
}

void IniFile::reindex_sections()
{
    first_section_.clear();
    // When several sections share a name, the first one wins.
    for (int i = 0; i < sections_.size(); ++i)
        first_section_.try_emplace(sections_.at(i).name, i);
}

QStringList IniFile::section_names() const
{
    QStringList names;
    for (int i = 0; i < sections_.size(); ++i) {
        const QString &name = sections_.at(i).name;
        // Lists each section once, in file order, and leaves out a section whose name is empty,
        // such as one from an empty "[]" header.
        if (!name.isEmpty() && index_of(first_section_, name) == i)
            names.append(name);
    }
    return names;
}

bool IniFile::has_section(const QString &section) const
{
    return index_of(first_section_, section) >= 0;
}

QStringList IniFile::keys(const QString &section) const
{
    QStringList names;
    const int index = index_of(first_section_, section);
    if (index < 0)
        return names;
    const Section &s = sections_.at(index);
    for (int i = 0; i < s.lines.size(); ++i) {
        const QString &key = s.lines.at(i).key;
        if (!key.isEmpty() && index_of(s.first_key, key) == i)
            names.append(key);
    }
    return names;
}

const IniFile::Line *IniFile::find_entry(const QString &section, const QString &key) const
{
    const int index = index_of(first_section_, section);
    if (index < 0)
        return nullptr;
    const Section &s = sections_.at(index);
    const int line = index_of(s.first_key, key);
    return line < 0 ? nullptr : &s.lines.at(line);
}

bool IniFile::has_key(const QString &section, const QString &key) const
{
    return find_entry(section, key) != nullptr;
}

QString IniFile::read_string(const QString &section, const QString &key,
                             const QString &fallback) const
{
    const Line *entry = find_entry(section, key);
    return entry ? entry->value : fallback;
}

int IniFile::read_int(const QString &section, const QString &key, int fallback) const
{
    const Line *entry = find_entry(section, key);
    if (!entry)
        return fallback;
    bool ok = false;
    // Base 10 only: "0x10" and "12abc" give the fallback. Blanks around the value were already
    // trimmed at parse time.
    const int value = entry->value.toInt(&ok, 10);
    return ok ? value : fallback;
}

bool IniFile::read_bool(const QString &section, const QString &key, bool fallback) const
{
    // Any non-zero number is true, such as "2" or "-1"; a non-numeric value like "yes" gives the
    // fallback.
    return read_int(section, key, fallback ? 1 : 0) != 0;
}

IniFile::Section &IniFile::section_for_writing(const QString &section)
{
    // The name is made single-line and trimmed before lookup, so the header written below parses
    // back to the same name.
    const QString name = one_line(section).trimmed();
    const int index = index_of(first_section_, name);
    if (index >= 0)
        return sections_[index];
    // Keep a blank line between the previous section and the new one.
    const bool document_empty = sections_.isEmpty() && preamble_.isEmpty();
    QList<Line> &previous = sections_.isEmpty() ? preamble_ : sections_.last().lines;
    // For example, a previous section ending in "b=2" gets an empty line before the new header,
    // while one already ending in a blank line gets none.
    if (!document_empty && (previous.isEmpty() || !previous.last().text.trimmed().isEmpty()))
        previous.append(Line{});
    sections_.append(Section{name, QLatin1Char('[') + name + QLatin1Char(']'), {}, {}});
    first_section_.try_emplace(name, int(sections_.size() - 1));
    return sections_.last();
}

void IniFile::write_string(const QString &section, const QString &key, const QString &value)
{
    Section &s = section_for_writing(section);
    const QString name = one_line(key).trimmed();
    const QString text = one_line(value);
    Line line{name + QLatin1Char('=') + text, name, text.trimmed()};
    // An existing key has its first line replaced in place, and later duplicates stay untouched.
    // The line text keeps the value as given, while the stored value is trimmed for reads.
    const int existing = index_of(s.first_key, name);
    if (existing >= 0) {
        s.lines[existing] = std::move(line);
        return;
    }
    // New keys go after the section's last non-blank line, so the blank
    // line that separates it from the next section stays at its end.
    qsizetype at = s.lines.size();
    while (at > 0 && s.lines.at(at - 1).text.trimmed().isEmpty())
        --at;
    // When no trailing line is blank, append_line both appends and indexes the new line.
    if (at == s.lines.size()) {
        append_line(s, std::move(line));
        return;
    }
    // Inserting shifts the lines from position at onward, but those are all blank and hold no key,
    // so no stored key index needs to move.
    s.lines.insert(at, std::move(line));
    s.first_key.try_emplace(name, int(at));
}

void IniFile::write_int(const QString &section, const QString &key, int value)
{
    write_string(section, key, QString::number(value));
}

void IniFile::write_bool(const QString &section, const QString &key, bool value)
{
    write_string(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::ensure_section(const QString &section)
{
    section_for_writing(section);
}

void IniFile::erase_section(const QString &section)
{
    // Removes every section whose name matches, ignoring letter case, then rebuilds the name
    // index, because positions have shifted.
    sections_.removeIf(
        [&](const Section &s) { return s.name.compare(section, Qt::CaseInsensitive) == 0; });
    reindex_sections();
}

bool IniFile::rename_section(const QString &old_name, const QString &new_name)
{
    const QString name = one_line(new_name).trimmed();
    bool renamed = false;
    for (Section &s : sections_) {
        // Only sections spelled exactly like old_name are renamed. The header is rebuilt from the
        // name alone, so any other text on the old header line is dropped.
        if (s.name != old_name)
            continue;
        s.name = name;
        s.header = QLatin1Char('[') + name + QLatin1Char(']');
        renamed = true;
    }
    if (renamed)
        reindex_sections();
    return renamed;
}

void IniFile::clear()
{
    // Encoding and line ending are kept, so a cleared and refilled document is saved in the form
    // the file had.
    preamble_.clear();
    sections_.clear();
    first_section_.clear();
}

QByteArray IniFile::to_bytes() const
{
    const QLatin1StringView eol = crlf_ ? QLatin1StringView("\r\n") : QLatin1StringView("\n");
    QString text;
    auto add = [&](const QString &line) {
        text += line;
        text += eol;
    };
    for (const Line &line : preamble_)
        add(line.text);
    for (const Section &section : sections_) {
        add(section.header);
        for (const Line &line : section.lines)
            add(line.text);
    }
    switch (encoding_) {
    case Encoding::Utf8WithMark:
        return "\xEF\xBB\xBF" + text.toUtf8();
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        const bool little = encoding_ == Encoding::Utf16Le;
        QByteArray bytes(little ? "\xFF\xFE" : "\xFE\xFF", 2);
        bytes.reserve(2 + text.size() * 2);
        // Each UTF-16 unit is split into two bytes in the chosen order, the reverse of
        // decode_utf16.
        for (const QChar c : std::as_const(text)) {
            const char16_t unit = c.unicode();
            const char low = char(unit & 0xFF);
            const char high = char(unit >> 8);
            bytes.append(little ? low : high);
            bytes.append(little ? high : low);
        }
        return bytes;
    }
    case Encoding::Utf8:
        break;
    }
    // Plain UTF-8 without a mark; a lone byte such as E9 that was read as Latin-1 is written back
    // as the two bytes C3 A9.
    return text.toUtf8();
}

bool IniFile::save(const QString &temp_file_name, QString *error) const
{
    // The default scratch name is the file name plus ".tmp" in the same folder; replace_file
    // removes a leftover of that name before it writes.
    const QString temp = temp_file_name.isEmpty()
                             ? QFileInfo(path_).fileName() + QStringLiteral(".tmp")
                             : temp_file_name;
    QString reason;
    if (replace_file(path_, to_bytes(), &reason, temp))
        return true;
    if (error)
        *error = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path_), reason);
    return false;
}

bool IniFile::update(const QString &path, const std::function<bool(IniFile &)> &edit,
                     QString *error, const QString &temp_file_name)
{
    // One mutex serves every update in the process, and it is held through the save, so two
    // threads never interleave a reread and a replace.
    std::lock_guard guard(update_mutex());
    // A symbolic link is resolved first, so the lock file sits beside the real file, the same
    // place writers going through any link use.
    const QString target = file_to_replace(path);
    // Something that is not a settings file (a FIFO, a device) gets no
    // lock file beside it either.
    const QFileInfo target_info(target);
    if (target_info.exists() && !target_info.isFile()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: not a regular file")
                         .arg(QDir::toNativeSeparators(path));
        return false;
    }
    // The lock is released when lock goes out of scope, on every return including the one after
    // save.
    WriterLock lock(target);
    if (!lock.acquire()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: another program keeps writing it")
                         .arg(QDir::toNativeSeparators(path));
        return false;
    }
    // The file is reread while locked, so the edit works on what another writer last saved rather
    // than on an older copy.
    IniFile ini(target);
    if (!ini.read_error().isEmpty()) {
        // Writing now would replace settings that could not be read.
        if (error)
            *error = ini.read_error();
        return false;
    }
    // An edit that returns false ends the update without writing and without setting *error.
    if (!edit(ini))
        return false;
    ini.path_ = target; // the edit may have replaced the whole document
    return ini.save(temp_file_name, error);
}

} // namespace dnc

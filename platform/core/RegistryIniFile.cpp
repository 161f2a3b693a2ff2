/*
 * Keeps settings in a QSettings file with a custom text format that ReadFile and WriteFile parse
 * and produce. A file holds "[section]" lines followed by "name"=dword:<hex> for integers or
 * "name"="text" for strings. Names and texts are quoted with backslash escapes, and map keys are
 * "section/name". A file that exists but cannot be read or parsed is renamed to .corrupt, and the
 * settings start empty. WriteInteger keeps a key that is stored as text as text, so a value's kind
 * in the file does not change on write.
 */
#include "RegistryIniFile.h"

#include "Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Registered on first use only, and every settings object shares the returned format id.
QSettings::Format SettingsFormat()
{
    static const QSettings::Format format = QSettings::registerFormat(
        QStringLiteral("conf"), &TRegistryIniFile::ReadFile, &TRegistryIniFile::WriteFile, Qt::CaseSensitive);
    return format;
}

QString Key(const std::string &section, const std::string &name)
{
    return QString::fromStdString(section) + QLatin1Char('/') + QString::fromStdString(name);
}

bool IsInteger(const QVariant &value)
{
    // Only a QVariant of type Int counts, and a quoted value always reads back as a QString.
    return value.typeId() == QMetaType::Int;
}

// Decimal, an optional sign, 32-bit range; no blanks.
bool ParseInteger(const QString &text, int &result)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // The trimmed comparison rejects surrounding blanks such as " 5", so only the bare decimal
    // form is accepted.
    if (!ok || text.isEmpty() || text.trimmed() != text)
        return false;
    result = value;
    return true;
}

QByteArray Quote(const QString &text)
{
    QByteArray out = "\"";
    // Escapes work on UTF-8 bytes. A quote or backslash gets a backslash, and a control byte
    // becomes \xHH, so a tab becomes \x09. Other bytes, multibyte UTF-8 included, pass unchanged.
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Reads a quoted text starting at pos (on the opening quote); leaves pos after
// the closing quote.
bool Unquote(const QByteArray &line, int &pos, QByteArray &out)
{
    // Fails on a missing opening quote, an unknown escape, a truncated \x or a missing closing
    // quote, and out may then hold a partial text.
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= line.size())
            return false;
        const char e = line[pos++];
        if (e == '"' || e == '\\') {
            out += e;
        } else if (e == 'x' && pos + 2 <= line.size()) {
            bool ok = false;
            const int byte = line.mid(pos, 2).toInt(&ok, 16);
            if (!ok)
                return false;
            out += static_cast<char>(byte);
            pos += 2;
        } else {
            return false;
        }
    }
    return false;
}

} // namespace

bool TRegistryIniFile::ReadFile(QIODevice &device, QSettings::SettingsMap &map)
{
    // A read that fails makes QSettings report a format error, and the constructor then moves the
    // file aside.
    if (device.size() > MaxFileBytes)
        return false;
    // One read and a split: QIODevice::readLine without a maximum allocates
    // a 16 KiB block for every line.
    const QByteArray content = device.read(MaxFileBytes + 1);
    if (content.size() > MaxFileBytes)
        return false;
    QString section;
    for (qsizetype at = 0; at < content.size();) {
        qsizetype next = content.indexOf('\n', at);
        next = next < 0 ? content.size() : next + 1;
        QByteArray line = content.mid(at, next - at);
        at = next;
        // Strips CRLF as well as LF endings.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        // Only a ';' in the first column starts a comment; an indented ';' line then fails as a
        // key line.
        if (line.trimmed().isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            // A section starting with "/" would be written back as "[]".
            if (!line.endsWith(']') || line.size() < 3 || line[1] == '/')
                return false;
            // For example, "[General]" gives section "General", while "[]" and "[x" are refused.
            section = QString::fromUtf8(line.mid(1, line.size() - 2));
            continue;
        }
        // A key line before any section makes the whole file invalid.
        if (section.isEmpty())
            return false;
        int pos = 0;
        QByteArray name;
        // The name must be a non-empty quoted text followed directly by '=', with no blanks around
        // it.
        if (!Unquote(line, pos, name) || name.isEmpty() || pos >= line.size() || line[pos] != '=')
            return false;
        ++pos;
        const QString key = section + QLatin1Char('/') + QString::fromUtf8(name);
        // 1 to 8 hex digits, converted through uint. For example, dword:0000002a reads as 42, and
        // dword:ffffffff reads as -1.
        if (line.mid(pos).startsWith("dword:")) {
            const QByteArray hex = line.mid(pos + 6);
            bool ok = false;
            const uint value = hex.toUInt(&ok, 16);
            if (!ok || hex.isEmpty() || hex.size() > 8)
                return false;
            map.insert(key, static_cast<int>(value));
            continue;
        }
        QByteArray text;
        // Anything after the closing quote makes the file invalid.
        if (!Unquote(line, pos, text) || pos != line.size())
            return false;
        map.insert(key, QString::fromUtf8(text));
    }
    return true;
}

bool TRegistryIniFile::WriteFile(QIODevice &device, const QSettings::SettingsMap &map)
{
    QByteArray out = "; Corvane Trading Alerts settings. \"name\"=dword:<hex> is a 32-bit integer,\n"
                     "; \"name\"=\"text\" a string.\n";
    QString section;
    // SettingsMap is sorted by key, so all keys sharing a section prefix are adjacent and each
    // section header is written once.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // The section is the text before the first slash, and the rest, slashes included, becomes
        // the quoted name.
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        const QString keySection = it.key().left(slash);
        const QString name = it.key().mid(slash + 1);
        if (keySection != section || it == map.cbegin()) {
            section = keySection;
            out += "\n[" + section.toUtf8() + "]\n";
        }
        out += Quote(name) + '=';
        // Only Int variants are written as dword; every other type is written as its toString
        // text.
        if (IsInteger(it.value()))
            out += "dword:" +
                   QByteArray::number(static_cast<uint>(it.value().toInt()), 16).rightJustified(8, '0');
        else
            out += Quote(it.value().toString());
        out += '\n';
    }
    // A file the next start would refuse is not written; the old one stays.
    if (out.size() > MaxFileBytes)
        return false;
    // A short write counts as failure, which UpdateFile sees as an access error after sync.
    return device.write(out) == out.size();
}

QString TRegistryIniFile::FileNameForKey(const std::string &keyPath)
{
    // For example, Software\Vendor\App becomes <config dir>/Vendor/App.conf. A leading "Software"
    // is dropped case-insensitively, and empty parts are skipped.
    QStringList parts = QString::fromStdString(keyPath).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.first().compare(QStringLiteral("Software"), Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    // A key path that is only "Software" or only backslashes fails this assertion.
    Assert(!parts.isEmpty());
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return dir + QLatin1Char('/') + parts.join(QLatin1Char('/')) + QStringLiteral(".conf");
}

TRegistryIniFile::TRegistryIniFile(const std::string &keyPath) : FFileName(FileNameForKey(keyPath))
{
    // The directory is created first so that the first sync can write the file.
    QDir().mkpath(QFileInfo(FFileName).absolutePath());
    FSettings = std::make_unique<QSettings>(FFileName, SettingsFormat());
    const QFileInfo info(FFileName);
    // A missing file is accepted and starts empty. A file that exists but is unreadable or fails
    // to parse is moved aside.
    if (FSettings->status() == QSettings::NoError && (!info.exists() || info.isReadable()))
        return;
    // Keep what cannot be read, and start from the defaults.
    std::fprintf(stderr, "corvane: settings file %s cannot be read; using defaults (kept as %s.corrupt)\n",
                 qPrintable(FFileName), qPrintable(FFileName));
    FSettings.reset();
    // Any older .corrupt copy is removed first, because QFile::rename does not overwrite an
    // existing file.
    QFile::remove(FFileName + QStringLiteral(".corrupt"));
    if (!QFile::rename(FFileName, FFileName + QStringLiteral(".corrupt")))
        std::fprintf(stderr, "corvane: could not move %s aside\n", qPrintable(FFileName));
    FSettings = std::make_unique<QSettings>(FFileName, SettingsFormat());
}

TRegistryIniFile::~TRegistryIniFile()
{
    UpdateFile();
}

void TRegistryIniFile::UpdateFile()
{
    // sync writes pending changes. A write failure is only reported, never thrown.
    FSettings->sync();
    if (FSettings->status() == QSettings::AccessError)
        std::fprintf(stderr, "corvane: settings file %s could not be written\n", qPrintable(FFileName));
}

QVariant TRegistryIniFile::Value(const std::string &section, const std::string &name) const
{
    return FSettings->value(Key(section, name));
}

void TRegistryIniFile::SetValue(const std::string &section, const std::string &name, const QVariant &value)
{
    FSettings->setValue(Key(section, name), value);
}

bool TRegistryIniFile::ValueExists(const std::string &section, const std::string &name) const
{
    return FSettings->contains(Key(section, name));
}

void TRegistryIniFile::DeleteKey(const std::string &section, const std::string &name)
{
    FSettings->remove(Key(section, name));
}

std::string TRegistryIniFile::ReadString(const std::string &section, const std::string &name,
                                         const std::string &def)
{
    const QVariant value = Value(section, name);
    // Only a missing key yields def, and an integer value comes back as its decimal text.
    if (!value.isValid())
        return def;
    return value.toString().toStdString();
}

int TRegistryIniFile::ReadInteger(const std::string &section, const std::string &name, int def)
{
    const QVariant value = Value(section, name);
    // A dword value is returned as it is. A text value counts only as a bare decimal, so "12"
    // gives 12 and "12x" gives def.
    if (IsInteger(value))
        return value.toInt();
    int parsed = 0;
    if (value.isValid() && ParseInteger(value.toString(), parsed))
        return parsed;
    return def;
}

bool TRegistryIniFile::ReadBool(const std::string &section, const std::string &name, bool def)
{
    // Any non-zero integer is true, and a text that is not a number gives def.
    return ReadInteger(section, name, def ? 1 : 0) != 0;
}

void TRegistryIniFile::WriteString(const std::string &section, const std::string &name,
                                   const std::string &value)
{
    SetValue(section, name, QString::fromStdString(value));
}

void TRegistryIniFile::WriteInteger(const std::string &section, const std::string &name, int value)
{
    const QVariant existing = Value(section, name);
    // A key already stored as text stays text, so WriteInteger(7) over "5" writes "7" quoted. A
    // new key or a dword key becomes a dword.
    if (existing.isValid() && !IsInteger(existing))
        SetValue(section, name, QString::number(value));
    else
        SetValue(section, name, value);
}

void TRegistryIniFile::WriteBool(const std::string &section, const std::string &name, bool value)
{
    // Stored as the text "1" or "0", which ReadBool reads back through ReadInteger.
    WriteString(section, name, value ? "1" : "0");
}

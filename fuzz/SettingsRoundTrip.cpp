/*
 * Reads settings bytes from memory through the program's INI reader, and compares or prints the
 * maps that result, for the settings fuzz targets.
 */
#include "SettingsRoundTrip.h"

#include "RegistryIniFile.h"

#include <QBuffer>

bool ReadSettingsBytes(QByteArray bytes, QSettings::SettingsMap &map)
{
    // QBuffer needs a non-const byte array, which is why the bytes are taken by value.
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);
    return TRegistryIniFile::ReadFile(input, map);
}

bool SameSettings(const QSettings::SettingsMap &a, const QSettings::SettingsMap &b)
{
    if (a.size() != b.size())
        return false;
    // The sizes are equal and SettingsMap is sorted by key, so walking both maps in step pairs up
    // entries with the same rank. The type id is compared first because QVariant equality may
    // convert between types.
    for (auto it = a.cbegin(), jt = b.cbegin(); it != a.cend(); ++it, ++jt) {
        if (it.key() != jt.key() || it.value().typeId() != jt.value().typeId() || it.value() != jt.value())
            return false;
    }
    return true;
}

std::string DescribeSettings(const QSettings::SettingsMap &map)
{
    std::string text;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        text += it.key().toStdString() + " = " + it.value().toString().toStdString() + " (" +
                it.value().typeName() + ")\n";
    return text;
}

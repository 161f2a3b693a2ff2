#pragma once

// What the settings-file targets share: reading bytes as the program reads
// its file, and comparing what two reads gave.

#include <QByteArray>
#include <QSettings>

#include <string>

// The settings the bytes hold, as the program reads its file; false when it
// refuses them.
bool ReadSettingsBytes(QByteArray bytes, QSettings::SettingsMap &map);

// The same names, value kinds and values.
bool SameSettings(const QSettings::SettingsMap &a, const QSettings::SettingsMap &b);

// One "name = value (kind)" line per setting, for a finding's report.
std::string DescribeSettings(const QSettings::SettingsMap &map);

// The settings file at its size limit: the input, repeated, makes a file of
// exactly the largest accepted size. Reading it stays fast (libFuzzer's
// timeout catches anything quadratic), one more byte is refused, and what is
// accepted comes back unchanged through WriteFile and ReadFile unless the
// written file would be over the limit, which WriteFile refuses.

#include "FuzzSupport.h"
#include "RegistryIniFile.h"
#include "SettingsRoundTrip.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitializeApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray piece(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QByteArray file;
    file.reserve(TRegistryIniFile::MaxFileBytes + 1);
    while (file.size() < TRegistryIniFile::MaxFileBytes)
        file += piece;
    file.truncate(TRegistryIniFile::MaxFileBytes);

    QSettings::SettingsMap over;
    FUZZ_CHECK(!ReadSettingsBytes(file + 'x', over), "a file over the limit was accepted");
    QSettings::SettingsMap first;
    if (!ReadSettingsBytes(file, first))
        return 0;

    QByteArray written;
    QBuffer output(&written);
    output.open(QIODevice::WriteOnly);
    const bool wrote = TRegistryIniFile::WriteFile(output, first);
    output.close();
    if (!wrote) {
        FUZZ_CHECK(written.isEmpty(), "a refused write left " + std::to_string(written.size()) + " bytes");
        return 0;
    }
    FUZZ_CHECK(written.size() <= TRegistryIniFile::MaxFileBytes, "a file over the limit was written");
    QSettings::SettingsMap second;
    FUZZ_CHECK(ReadSettingsBytes(written, second), "the written file is not accepted");
    FUZZ_CHECK(SameSettings(first, second), "the round trip changed the settings");
    return 0;
}

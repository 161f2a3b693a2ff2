// The settings file format: whatever ReadFile accepts must come back
// unchanged (names, values and value kinds) through WriteFile and ReadFile.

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
    // Inputs that ReadSettingsBytes refuses end the run quietly; only accepted maps are checked.
    QSettings::SettingsMap first;
    if (!ReadSettingsBytes(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)),
                           first))
        return 0;

    QByteArray written;
    // The file is written into `written` in memory, so WriteFile is tested without touching the
    // disk.
    QBuffer output(&written);
    output.open(QIODevice::WriteOnly);
    FUZZ_CHECK(TRegistryIniFile::WriteFile(output, first), "WriteFile failed on an accepted map");
    output.close();

    QSettings::SettingsMap second;
    const bool reread = ReadSettingsBytes(written, second);
    FUZZ_CHECK(reread, "the written file is not accepted:\n" + written.toStdString());
    // On a mismatch the message shows both maps and the written file, so the point where the round
    // trip diverged can be seen.
    FUZZ_CHECK(SameSettings(first, second), "round trip changed the settings:\n" + DescribeSettings(first) +
                                                "--- became ---\n" + DescribeSettings(second) +
                                                "--- file ---\n" + written.toStdString());
    return 0;
}

/*
 * Tests TRegistryIniFile, a settings store addressed by a registry-style key path and kept in a
 * text file under the user's config directory. The fixture points XDG_CONFIG_HOME at a fresh
 * temporary folder for each test and reads or writes the backing file directly. That way tests can
 * check both the text a save produces and how hand-written or malformed files are read back. Each
 * settings object is destroyed before the file is inspected.
 */
#include "RegistryIniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// As FilePath shows, the leading Software part is dropped, the middle part becomes a folder and
// the last part becomes the .conf file name.
const std::string KeyPath = "\\Software\\Pennoric\\Corvane Alerts";

// Points the user's config directory at a fresh temporary folder.
class RegistryIniFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Home.isValid());
        // This must be set before any TRegistryIniFile is created, so the object finds its file
        // inside the temporary folder; TearDown removes the variable.
        qputenv("XDG_CONFIG_HOME", Home.path().toUtf8());
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    QString FilePath() const { return Home.path() + QStringLiteral("/Pennoric/Corvane Alerts.conf"); }

    QByteArray FileText() const
    {
        QFile f(FilePath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    void WriteFileText(const QByteArray &text)
    {
        // The folder must be created first because the fresh config directory is empty.
        QDir().mkpath(Home.path() + QStringLiteral("/Pennoric"));
        QFile f(FilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QTemporaryDir Home;
};

} // namespace

TEST_F(RegistryIniFileTest, KeyPathMapsToAFileUnderTheConfigDirectory)
{
    EXPECT_EQ(TRegistryIniFile::FileNameForKey(KeyPath), FilePath());
}

TEST_F(RegistryIniFileTest, MissingFileGivesDefaults)
{
    TRegistryIniFile settings(KeyPath);
    EXPECT_EQ(settings.ReadString("Main", "User", "dflt"), "dflt");
    EXPECT_EQ(settings.ReadInteger("Main", "Left", 70), 70);
    EXPECT_TRUE(settings.ReadBool("Window1", "Visible", true));
    EXPECT_FALSE(settings.ReadBool("Window1", "Visible", false));
}

TEST_F(RegistryIniFileTest, ValuesKeepTheirKindAcrossASave)
{
    {
        TRegistryIniFile settings(KeyPath);
        // Quotes, a backslash and a newline check that escaping survives the round trip.
        settings.WriteString("Main", "User", "trader \"one\"\\x\n");
        settings.WriteInteger("Main", "Left", -12);
        settings.WriteInteger("Window1", "Width", 401);
        settings.WriteBool("Window1", "Visible", true);
    }
    const QByteArray text = FileText();
    EXPECT_NE(text.indexOf("[Main]"), -1);
    // Integers are stored as eight hex digits of their 32-bit pattern: -12 becomes fffffff4 and
    // 401 becomes 00000191. A bool is stored as the string "1".
    EXPECT_NE(text.indexOf("\"Left\"=dword:fffffff4"), -1) << text.constData();
    EXPECT_NE(text.indexOf("\"Width\"=dword:00000191"), -1) << text.constData();
    EXPECT_NE(text.indexOf("\"Visible\"=\"1\""), -1) << text.constData();

    TRegistryIniFile settings(KeyPath);
    EXPECT_EQ(settings.ReadString("Main", "User", ""), "trader \"one\"\\x\n");
    EXPECT_EQ(settings.ReadInteger("Main", "Left", 0), -12);
    EXPECT_EQ(settings.ReadInteger("Window1", "Width", 0), 401);
    EXPECT_TRUE(settings.ReadBool("Window1", "Visible", false));
    // An integer read as a string is its decimal text.
    EXPECT_EQ(settings.ReadString("Window1", "Width", ""), "401");
}

TEST_F(RegistryIniFileTest, IntegerStoredAsStringIsReadAsIntegerAndWrittenBackAsString)
{
    // Width holds decimal text and reads as 250. "tall" and " 5", with its leading blank, are not
    // integers, so their defaults come back. Rewriting Width keeps its string form, while the new
    // Top is stored as a dword.
    WriteFileText("[Window1]\n\"Width\"=\"250\"\n\"Height\"=\"tall\"\n\"Left\"=\" 5\"\n");
    {
        TRegistryIniFile settings(KeyPath);
        EXPECT_EQ(settings.ReadInteger("Window1", "Width", 1), 250);
        EXPECT_EQ(settings.ReadInteger("Window1", "Height", 480), 480);
        EXPECT_EQ(settings.ReadInteger("Window1", "Left", 7), 7);
        settings.WriteInteger("Window1", "Width", 250);
        settings.WriteInteger("Window1", "Top", 9);
    }
    const QByteArray text = FileText();
    EXPECT_NE(text.indexOf("\"Width\"=\"250\""), -1) << text.constData();
    EXPECT_NE(text.indexOf("\"Top\"=dword:00000009"), -1) << text.constData();
}

TEST_F(RegistryIniFileTest, ValueExistsForAnyKindAndContentOnlyInItsSection)
{
    // ValueExists is true for an empty string, a dword and unparsable text alike. It is false for
    // a missing name and for the same name in another section. It turns true as soon as a value is
    // written.
    WriteFileText("[Window1]\n\"Empty\"=\"\"\n\"Zoom\"=dword:00000096\n\"Sound\"=\"junk\"\n");
    TRegistryIniFile settings(KeyPath);
    for (const char *name : {"Empty", "Zoom", "Sound"})
        EXPECT_TRUE(settings.ValueExists("Window1", name)) << name;
    EXPECT_FALSE(settings.ValueExists("Window1", "Notify"));
    EXPECT_FALSE(settings.ValueExists("Window2", "Zoom"));
    settings.WriteBool("Window2", "Notify", false);
    EXPECT_TRUE(settings.ValueExists("Window2", "Notify"));
}

class CorruptSettingsFile : public RegistryIniFileTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(CorruptSettingsFile, GivesDefaultsKeepsTheOldFileAndStillSaves)
{
    // Each row is malformed differently, and any one of them makes the file read as empty, so
    // defaults come back. The bad file is kept beside it with a .corrupt suffix, and the next save
    // writes a file that reads back normally.
    WriteFileText(GetParam());
    {
        TRegistryIniFile settings(KeyPath);
        EXPECT_EQ(settings.ReadInteger("Main", "Left", 70), 70);
        EXPECT_EQ(settings.ReadString("Main", "User", ""), "");
        settings.WriteInteger("Main", "Left", 33);
    }
    EXPECT_TRUE(QFile::exists(FilePath() + QStringLiteral(".corrupt")));
    TRegistryIniFile settings(KeyPath);
    EXPECT_EQ(settings.ReadInteger("Main", "Left", 0), 33);
}

// Rows are named by their index because their raw text would not make valid test names.
INSTANTIATE_TEST_SUITE_P(Files, CorruptSettingsFile,
                         ::testing::Values("\"User\"=\"outside any section\"\n", "[Main\n",
                                           "[Main]\nUser=unquoted\n", "[Main]\n\"Left\"=dword:xyz\n",
                                           "[Main]\n\"Left\"=dword:123456789\n", "[Main]\n\"User\"=\"open\n",
                                           "[Main]\n\"User\"=\"bad \\q escape\"\n"),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

/*
 * Turns the command-line arguments into a TDemoServerOptions value and builds the usage text.
 * ParseDemoServerOptions walks the arguments once, matching each option name and handing its text
 * to a small per-kind parser (number in a range, port, seed, NAME:PASSWORD). Each parser reports a
 * bad value by throwing TOptionError. The outer loop catches it and moves its text into the
 * result's Error, so a caller only checks Ok(). Rules that link two options are checked after the
 * loop, so the order of options on the line does not matter.
 */
#include "DemoServerOptions.h"

#include "PortNumber.h"

#include <QHostAddress>

#include <cmath>

namespace {

// Upper bounds for the number options. They keep values finite and printable as whole numbers in
// the error text.
constexpr double MaxRate = 1000000;
constexpr double MaxSeconds = 1000000;
constexpr double MaxChaosScale = 1000;
constexpr double MaxReplaySpeed = 1000000;

// Carries the user-facing message from any parser up to the single catch in
// ParseDemoServerOptions.
struct TOptionError
{
    std::string Text;
};

std::string Quoted(const QString &text)
{
    return "'" + text.toStdString() + "'";
}

// Accepts values in [min, max], or in (min, max] when minAllowed is false. For example,
// "--drop-after 0" fails with "is not a number above 0 up to 1000000", while "--rate 0" is
// accepted. The bounds are cast to long long for the message, so fractional bounds would print
// truncated.
double ParseNumber(const QString &name, const QString &text, double min, double max, bool minAllowed)
{
    bool ok = false;
    // QString::toDouble reads the C locale: "." is the separator whatever the user's locale.
    const double value = text.trimmed().toDouble(&ok);
    // The isfinite test refuses "inf" and "nan" text. The comparison alone lets nan through,
    // because every comparison with nan is false.
    if (!ok || !std::isfinite(value) || value > max || value < min || (!minAllowed && value == min))
        throw TOptionError{name.toStdString() + ": " + Quoted(text) + " is not a number " +
                           (minAllowed ? "from " : "above ") + std::to_string(static_cast<long long>(min)) +
                           (minAllowed ? " to " : " up to ") + std::to_string(static_cast<long long>(max))};
    return value;
}

// 0 lets the system choose a free port.
int PortOption(const QString &name, const QString &text)
{
    // Narrowed to int because TDemoServerOptions keeps ports as int, where HttpPort also uses -1
    // for none.
    const std::optional<std::uint16_t> port = ParsePort(text.toStdString(), true);
    if (!port)
        throw TOptionError{name.toStdString() + ": " + Quoted(text) + " is not a port number (0 to 65535)"};
    return *port;
}

// Parses a whole number in base 10 into the full unsigned 64-bit range. Empty or non-numeric text
// is refused.
std::uint64_t ParseSeed(const QString &name, const QString &text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    // A leading sign is refused outright, even where the conversion itself reports success.
    if (!ok || text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        throw TOptionError{name.toStdString() + ": " + Quoted(text) + " is not a non-negative whole number"};
    return value;
}

// Splits one --user value and refuses a name already in known. known is the list built so far, so
// duplicates are found across repeated --user options.
TDemoUser ParseUser(const QString &text, const std::vector<TDemoUser> &known)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // colon is -1 when there is no colon and 0 when the name is empty. colon equal to size-1 means
    // an empty password. For example, "ann:" has colon 3 and size 4, so it is refused.
    if (colon <= 0 || colon == text.size() - 1)
        throw TOptionError{"--user: expected NAME:PASSWORD, both non-empty"};
    // The password may hold further colons; only the first one separates.
    TDemoUser user{text.left(colon).toStdString(), text.mid(colon + 1).toStdString()};
    // Only names are compared, so the same name with two different passwords still counts as given
    // twice.
    for (const TDemoUser &other : known)
        if (other.Name == user.Name)
            throw TOptionError{"--user: user '" + user.Name + "' is given twice"};
    return user;
}

} // namespace

// Each option may appear more than once. Later values overwrite earlier ones, except --user, which
// appends. On the first error the loop stops, and result.Options keeps whatever was set up to that
// point.
TDemoServerOptionsResult ParseDemoServerOptions(const QStringList &arguments)
{
    TDemoServerOptionsResult result;
    TDemoServerOptions &options = result.Options;
    // These flags record that an option was given, not its value. The after-loop checks need that,
    // because the default values cannot show it.
    bool chaosScaleGiven = false;
    bool speedGiven = false;
    try {
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            QString name = arguments[i];
            QString inlineValue;
            bool hasInlineValue = false;
            // Only long options are split at '='. "-h=x" stays whole and ends up as an unknown
            // option. "--port=" gives an empty inline value, which the port parser then refuses.
            if (name.startsWith(QStringLiteral("--"))) {
                const qsizetype equals = name.indexOf(QLatin1Char('='));
                if (equals > 0) {
                    inlineValue = name.mid(equals + 1);
                    name = name.left(equals);
                    hasInlineValue = true;
                }
            }
            // Without an inline value, this takes the next argument whatever it looks like.
            // "--stop-login --help" uses "--help" as the message, and "--port" at the end of the
            // line reports that it needs a value.
            auto value = [&]() -> QString {
                if (hasInlineValue)
                    return inlineValue;
                if (i + 1 >= arguments.size())
                    throw TOptionError{name.toStdString() + " needs a value"};
                // Advancing i here makes the for loop skip the consumed value on its next step.
                return arguments[++i];
            };
            // Flags refuse only the "--flag=value" form. A separate following word is read as the
            // next argument instead.
            auto noValue = [&] {
                if (hasInlineValue)
                    throw TOptionError{name.toStdString() + " takes no value"};
            };

            // --help does not end parsing. Later arguments are still checked, and their errors
            // still reach Error.
            if (name == QStringLiteral("--help") || name == QStringLiteral("-h")) {
                noValue();
                options.Help = true;
            } else if (name == QStringLiteral("--port")) {
                options.Port = PortOption(name, value());
            } else if (name == QStringLiteral("--bind")) {
                const QString address = value();
                // QHostAddress parses only literal addresses, so host names such as "localhost"
                // are refused here.
                if (QHostAddress(address).isNull())
                    throw TOptionError{"--bind: " + Quoted(address) + " is not an IP address"};
                options.BindAddress = address;
            } else if (name == QStringLiteral("--user")) {
                // The users parsed so far are passed in so ParseUser can spot a repeated name.
                options.Users.push_back(ParseUser(value(), options.Users));
            } else if (name == QStringLiteral("--rate")) {
                options.Rate = ParseNumber(name, value(), 0, MaxRate, true);
            } else if (name == QStringLiteral("--seed")) {
                options.Seed = ParseSeed(name, value());
            } else if (name == QStringLiteral("--drop-after")) {
                options.DropAfter = ParseNumber(name, value(), 0, MaxSeconds, false);
            } else if (name == QStringLiteral("--corrupt-after")) {
                options.CorruptAfter = ParseNumber(name, value(), 0, MaxSeconds, false);
            } else if (name == QStringLiteral("--no-ping-replies")) {
                noValue();
                options.NoPingReplies = true;
            } else if (name == QStringLiteral("--stop-login")) {
                const QString message = value();
                // The message is one line of the reply; a line break would split it.
                if (message.isEmpty() || message.contains(QLatin1Char('\r')) ||
                    message.contains(QLatin1Char('\n')))
                    throw TOptionError{"--stop-login: the message must be one non-empty line"};
                options.StopLogin = true;
                options.StopLoginMessage = message.toStdString();
            } else if (name == QStringLiteral("--http-port")) {
                options.HttpPort = PortOption(name, value());
            } else if (name == QStringLiteral("--chaos")) {
                // --chaos both turns chaos on and takes the seed, so there is no way to set a
                // chaos seed with chaos off.
                options.Chaos = true;
                options.ChaosSeed = ParseSeed(name, value());
            } else if (name == QStringLiteral("--chaos-scale")) {
                chaosScaleGiven = true;
                options.ChaosScale = ParseNumber(name, value(), 0, MaxChaosScale, false);
            } else if (name == QStringLiteral("--record")) {
                // The value is stored before it is checked. On error this does not matter, because
                // Error makes the whole result invalid.
                options.RecordFile = value();
                if (options.RecordFile.isEmpty())
                    throw TOptionError{"--record: the file name is empty"};
            } else if (name == QStringLiteral("--replay")) {
                options.ReplayFile = value();
                if (options.ReplayFile.isEmpty())
                    throw TOptionError{"--replay: the file name is empty"};
            } else if (name == QStringLiteral("--speed")) {
                speedGiven = true;
                options.ReplaySpeed = ParseNumber(name, value(), 0, MaxReplaySpeed, false);
            } else if (name.startsWith(QLatin1Char('-'))) {
                throw TOptionError{"unknown option " + Quoted(name)};
            } else {
                throw TOptionError{"unexpected argument " + Quoted(name)};
            }
        }
        // These rules are checked only after every argument is read, so "--chaos-scale 2 --chaos
        // 7" is accepted.
        if (chaosScaleGiven && !options.Chaos)
            throw TOptionError{"--chaos-scale needs --chaos"};
        if (speedGiven && options.ReplayFile.isEmpty())
            throw TOptionError{"--speed needs --replay"};
        if (!options.RecordFile.isEmpty() && !options.ReplayFile.isEmpty())
            throw TOptionError{"--record and --replay cannot be combined"};
    } catch (const TOptionError &error) {
        result.Error = error.Text;
    }
    return result;
}

std::string DemoServerUsage()
{
    return "Usage: corvane-demo-server [options]\n"
           "\n"
           "A demo alert server with simulated market data.\n"
           "\n"
           "Options:\n"
           "  --port PORT            port to listen on (default 9339; 0 picks a free one)\n"
           "  --http-port PORT       also serve the HTTP tunnel on this port (0 picks a free one)\n"
           "  --bind ADDRESS         address to listen on (default 127.0.0.1)\n"
           "  --user NAME:PASSWORD   accept this user (repeatable); with none given,\n"
           "                         any non-empty user name and password is accepted\n"
           "  --rate ALERTS          alerts per second to each subscribed client (default 8)\n"
           "  --seed NUMBER          seed of the simulated market (default 1)\n"
           "\n"
           "Recordings:\n"
           "  --record FILE          write every alert sent to FILE, one per line with\n"
           "                         its time offset in seconds\n"
           "  --replay FILE          serve the alerts recorded in FILE instead of the\n"
           "                         simulated market, then stay open and quiet\n"
           "  --speed FACTOR         replay FACTOR times as fast as recorded (default 1)\n"
           "\n"
           "Faults, for trying the client:\n"
           "  --drop-after SECONDS   drop every connection SECONDS after it was accepted\n"
           "  --corrupt-after SECONDS  send garbage into every stream SECONDS after accepting\n"
           "  --no-ping-replies      never answer a ping\n"
           "  --stop-login MESSAGE   answer every login with STOP and MESSAGE\n"
           "  --chaos SEED           inject random faults into every connection, the same\n"
           "                         ones for the same SEED: drops, stalls past the client's\n"
           "                         watchdog, byte-by-byte writes, late replies, corrupt\n"
           "                         data and (rarely) STOP replies to a login\n"
           "  --chaos-scale FACTOR   multiply every chaos wait and duration (default 1)\n"
           "\n"
           "  -h, --help             show this text\n"
           "\n"
           "The first line on standard output is \"listening on ADDRESS:PORT\"; with\n"
           "--http-port the second is \"http listening on ADDRESS:PORT\".\n"
           "A log line per connection, login and fault goes to standard error.\n";
}

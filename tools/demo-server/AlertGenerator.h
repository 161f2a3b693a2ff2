#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

// One generated alert, before it is written as text. Fields a window kind
// does not use stay NaN or empty.
struct TDemoAlert
{
    int WindowId = 0;
    // "add" or "delete" in the Bollinger windows 3 to 6, empty elsewhere.
    std::string Action;
    std::string Symbol;
    double Last = std::numeric_limits<double>::quiet_NaN();
    double PrevClose = std::numeric_limits<double>::quiet_NaN();
    double SmaDivergence = std::numeric_limits<double>::quiet_NaN();
    double DistFromBB = std::numeric_limits<double>::quiet_NaN();
    // "HH:MM:SS", quick-strike and break windows only.
    std::string Time;
};

// Small deterministic generator (xoshiro256** seeded through splitmix64). The
// standard distributions are not used: their output differs between library
// versions, and the alert stream must be the same for a seed everywhere.
class TDemoRandom
{
public:
    explicit TDemoRandom(std::uint64_t seed);
    std::uint64_t Next();
    // In [0, 1).
    double Uniform();
    // In [0, count); count > 0.
    int Below(int count);
    // Roughly standard normal (sum of twelve uniforms), no libm involved.
    double Normal();

private:
    std::uint64_t FState[4];
};

// A simulated market of 200 symbols and the alerts it gives. Each step moves
// one symbol's price (a random walk in whole cents) on a simulated clock, and
// the move decides the alerts, all quoting that one price and the symbol's
// previous close: a crossing of its moving average is a quick-strike alert
// (1 down, 2 up), a price outside its Bollinger band puts it in the long (3,
// 5) or short (4, 6) list of its exchange and a crossing to the other band
// moves it there with a "delete" from the first, a new five-minute low or
// high is a break alert (7, 8). Live Bollinger rows are refreshed, sometimes
// unchanged, so they stay within the client's expiry; a symbol back inside
// its band is deleted or silently lapses. The same seed gives the same
// stream; the clock is simulated, so the stream does not depend on the pace.
class TAlertGenerator
{
public:
    static constexpr std::uint64_t DefaultSeed = 1;
    static constexpr const char *Category = "CORVANE-main";
    // Simulated time a step takes, and the span of the break boards.
    static constexpr double StepSeconds = 0.05;
    static constexpr double BreakSpanSeconds = 300;

    explicit TAlertGenerator(std::uint64_t seed = DefaultSeed);

    // The time of day written into the alerts, in seconds since midnight
    // (default 09:30:00). Only the text changes; the stream does not.
    void SetTimeOfDay(int seconds);

    TDemoAlert Next();
    // The next alert as the server sends it: the category line, then the
    // percent-encoded payload line, each ending in CR LF.
    std::string NextAlert();

    // Symbols currently live in a Bollinger window (3 to 6), oldest first.
    std::vector<std::string> LiveSymbols(int windowId) const;
    std::uint64_t Count() const { return FCount; }
    // The market as it stands after the last alert handed out.
    double Price(int symbolIndex) const { return FSymbols[symbolIndex].Last; }
    double PrevClose(int symbolIndex) const { return FSymbols[symbolIndex].PrevClose; }
    // Simulated seconds since the session began, at the step of the last alert.
    double SimulatedSeconds() const { return FAlertClock; }
    static int SymbolIndex(const std::string &symbol);

    static std::string FormatAlert(const TDemoAlert &alert);
    static std::string Payload(const TDemoAlert &alert);
    // Two decimals, "." as separator, whatever the process locale.
    static std::string FormatNumber(double value);
    static std::string FormatTime(int seconds);
    // The simulated market's symbols; the first half trade on NYSE, the rest on NASDAQ.
    static const std::vector<std::string> &Symbols();
    static bool IsNasdaq(int symbolIndex);

private:
    struct TTick
    {
        double Clock;
        double Price;
    };
    struct TSymbolState
    {
        double PrevClose;
        double Last;
        double Sma;
        // Moving mean square of the distance from the average: the band width.
        double Variance;
        double Volatility;
        // Prices of the last BreakSpanSeconds, oldest first.
        std::deque<TTick> Recent;
    };
    struct TLiveEntry
    {
        int SymbolIndex;
        double DistFromBB;
        std::uint64_t Refreshed;
    };

    void Step();
    bool KeepAlive();
    void MoveSymbol(int index);
    void UpdateBollinger(int index, double band, double lower, double upper);
    void Emit(TDemoAlert alert, bool silent = false);
    void Show(const TDemoAlert &alert, bool silent);
    TDemoAlert Quote(int windowId, int index) const;
    TDemoAlert BollingerQuote(int windowId, const TLiveEntry &entry, const char *action) const;
    // The Bollinger window (3 to 6) the symbol is live in, or 0.
    int LiveWindow(int index, std::size_t *position) const;

    TDemoRandom FRandom;
    std::vector<TSymbolState> FSymbols;
    std::vector<TLiveEntry> FLive[4];
    struct TPending
    {
        double Clock;
        TDemoAlert Alert;
        // A row dropped without a word: applied to the lists, never sent.
        bool Silent;
    };

    std::deque<TPending> FPending;
    // The Bollinger lists as the alerts handed out so far leave them; the
    // market's own lists run ahead by the alerts still pending.
    std::vector<int> FShown[4];
    double FClock = 0;
    double FAlertClock = 0;
    int FTimeOfDay = 9 * 3600 + 30 * 60;
    std::uint64_t FCount = 0;
};

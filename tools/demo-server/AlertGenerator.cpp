#include "AlertGenerator.h"

#include "UrlEncode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace {

constexpr int SymbolsPerExchange = 100;
constexpr std::size_t MaxLive = 14;
// Weight of the newest price in the moving average and in the band width.
constexpr double Smoothing = 0.1;
// Mean square distance of a walk from such an average, in squared steps.
constexpr double SettledVariance = (1 - Smoothing) / (Smoothing * (2 - Smoothing));
// The bands lie this many deviations from the average.
constexpr double BandWidth = 1.3;
// Share of the steps that refresh the stalest Bollinger row instead of moving a price.
constexpr double KeepAliveShare = 0.1;
// Alerts a row may go without a refresh before a keep-alive step sends it again.
constexpr std::uint64_t KeepAliveAge = 150;
// Share of the rows back inside their band that are deleted rather than left to lapse.
constexpr double DeleteShare = 0.5;
// Prices a symbol needs in the span before its moves count as breaks.
constexpr std::size_t MinBreakHistory = 3;

double Cents(double value)
{
    return std::round(value * 100) / 100;
}

std::uint64_t SplitMix(std::uint64_t &state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t RotateLeft(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

// Percent from the moving average, as the alerts quote it.
template <typename TState> double Divergence(const TState &state)
{
    return Cents((state.Last - state.Sma) / state.Sma * 100);
}

bool IsBollinger(int windowId)
{
    return windowId >= 3 && windowId <= 6;
}

} // namespace

TDemoRandom::TDemoRandom(std::uint64_t seed)
{
    for (std::uint64_t &word : FState)
        word = SplitMix(seed);
}

std::uint64_t TDemoRandom::Next()
{
    const std::uint64_t result = RotateLeft(FState[1] * 5, 7) * 9;
    const std::uint64_t t = FState[1] << 17;
    FState[2] ^= FState[0];
    FState[3] ^= FState[1];
    FState[1] ^= FState[2];
    FState[0] ^= FState[3];
    FState[2] ^= t;
    FState[3] = RotateLeft(FState[3], 45);
    return result;
}

double TDemoRandom::Uniform()
{
    return static_cast<double>(Next() >> 11) * 0x1.0p-53;
}

int TDemoRandom::Below(int count)
{
    return static_cast<int>(Uniform() * count);
}

double TDemoRandom::Normal()
{
    double sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += Uniform();
    return sum - 6;
}

TAlertGenerator::TAlertGenerator(std::uint64_t seed) : FRandom(seed)
{
    const std::size_t count = Symbols().size();
    FSymbols.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Prices spread from a few dollars to a few hundred, most of them below 100.
        const double prevClose = Cents(std::max(1.0, 2 + 300 * std::pow(FRandom.Uniform(), 2.5)));
        const double opening = std::max(1.0, Cents(prevClose * (1 + 0.02 * FRandom.Normal())));
        const double volatility = 0.0015 + 0.004 * FRandom.Uniform();
        // Start the band at the width a walk of this volatility settles at.
        const double step = opening * volatility;
        FSymbols.push_back({prevClose, opening, opening, SettledVariance * step * step, volatility, {}});
    }
}

void TAlertGenerator::SetTimeOfDay(int seconds)
{
    FTimeOfDay = ((seconds % 86400) + 86400) % 86400;
}

std::string TAlertGenerator::NextAlert()
{
    return FormatAlert(Next());
}

TDemoAlert TAlertGenerator::Next()
{
    for (;;) {
        while (FPending.empty())
            Step();
        TPending pending = std::move(FPending.front());
        FPending.pop_front();
        Show(pending.Alert, pending.Silent);
        if (!pending.Silent) {
            // A lapse right behind an alert belongs to the same moment.
            while (!FPending.empty() && FPending.front().Silent) {
                Show(FPending.front().Alert, true);
                FPending.pop_front();
            }
            FAlertClock = pending.Clock;
            ++FCount;
            TDemoAlert alert = std::move(pending.Alert);
            // The time is the time of sending, set by the server just before.
            if (!IsBollinger(alert.WindowId))
                alert.Time = FormatTime(FTimeOfDay);
            return alert;
        }
    }
}

void TAlertGenerator::Show(const TDemoAlert &alert, bool silent)
{
    if (!IsBollinger(alert.WindowId))
        return;
    std::vector<int> &shown = FShown[alert.WindowId - 3];
    const int index = SymbolIndex(alert.Symbol);
    const auto at = std::find(shown.begin(), shown.end(), index);
    if (silent || alert.Action == "delete") {
        if (at != shown.end())
            shown.erase(at);
    } else if (at == shown.end()) {
        shown.push_back(index);
    }
}

void TAlertGenerator::Step()
{
    FClock += StepSeconds;
    if (FRandom.Uniform() < KeepAliveShare && KeepAlive())
        return;
    MoveSymbol(FRandom.Below(static_cast<int>(FSymbols.size())));
}

bool TAlertGenerator::KeepAlive()
{
    // The row waiting longest is sent again as it stands, so rows that are
    // meant to stay are refreshed well within the client's expiry.
    TLiveEntry *stalest = nullptr;
    int window = 0;
    for (int w = 3; w <= 6; ++w)
        for (TLiveEntry &entry : FLive[w - 3])
            if (!stalest || entry.Refreshed < stalest->Refreshed) {
                stalest = &entry;
                window = w;
            }
    const std::uint64_t number = FCount + FPending.size() + 1;
    if (!stalest || number - stalest->Refreshed < KeepAliveAge)
        return false;
    stalest->Refreshed = number;
    Emit(BollingerQuote(window, *stalest, "add"));
    return true;
}

void TAlertGenerator::MoveSymbol(int index)
{
    TSymbolState &state = FSymbols[index];
    const double before = state.Last;
    const double smaBefore = state.Sma;
    state.Last = std::max(1.0, Cents(state.Last * (1 + state.Volatility * FRandom.Normal())));
    const double deviation = state.Last - state.Sma;
    state.Sma += Smoothing * deviation;
    state.Variance += Smoothing * (deviation * deviation - state.Variance);

    // A quick strike is a crossing of the moving average, in its direction.
    const double divergence = Divergence(state);
    if (before >= smaBefore && divergence < 0)
        Emit(Quote(1, index));
    else if (before <= smaBefore && divergence > 0)
        Emit(Quote(2, index));

    const double band = BandWidth * std::sqrt(state.Variance);
    UpdateBollinger(index, band, state.Sma - band, state.Sma + band);

    // A break is a price beyond every price of the span before it, the one
    // in effect when the span began included.
    while (state.Recent.size() > 1 && state.Recent[1].Clock <= FClock - BreakSpanSeconds)
        state.Recent.pop_front();
    if (state.Recent.size() >= MinBreakHistory) {
        double low = state.Recent.front().Price, high = low;
        for (const TTick &tick : state.Recent) {
            low = std::min(low, tick.Price);
            high = std::max(high, tick.Price);
        }
        if (state.Last < low && divergence < 0)
            Emit(Quote(7, index));
        else if (state.Last > high && divergence > 0)
            Emit(Quote(8, index));
    }
    state.Recent.push_back({FClock, state.Last});
}

void TAlertGenerator::UpdateBollinger(int index, double band, double lower, double upper)
{
    const TSymbolState &state = FSymbols[index];
    const int longList = IsNasdaq(index) ? 3 : 5;
    int wanted = 0;
    double dist = 0;
    if (band > 0 && state.Last < lower) {
        wanted = longList;
        dist = std::min(-0.01, Cents((state.Last - lower) / lower * 100));
    } else if (band > 0 && state.Last > upper) {
        wanted = longList + 1;
        dist = std::max(0.01, Cents((state.Last - upper) / upper * 100));
    }

    std::size_t position = 0;
    const int live = LiveWindow(index, &position);
    if (live != 0 && live != wanted) {
        const TLiveEntry entry = FLive[live - 3][position];
        FLive[live - 3].erase(FLive[live - 3].begin() + static_cast<std::ptrdiff_t>(position));
        // Crossing to the other band always says so; back inside the band a
        // row is deleted or left to expire in the client.
        Emit(BollingerQuote(live, entry, "delete"), wanted == 0 && FRandom.Uniform() >= DeleteShare);
    }
    if (wanted == 0)
        return;
    std::vector<TLiveEntry> &list = FLive[wanted - 3];
    const std::uint64_t number = FCount + FPending.size() + 1;
    if (live == wanted) {
        TLiveEntry &entry = list[position];
        entry.DistFromBB = dist;
        entry.Refreshed = number;
        Emit(BollingerQuote(wanted, entry, "add"));
    } else if (list.size() < MaxLive) {
        list.push_back({index, dist, number});
        Emit(BollingerQuote(wanted, list.back(), "add"));
    }
}

void TAlertGenerator::Emit(TDemoAlert alert, bool silent)
{
    FPending.push_back({FClock, std::move(alert), silent});
}

TDemoAlert TAlertGenerator::Quote(int windowId, int index) const
{
    const TSymbolState &state = FSymbols[index];
    TDemoAlert alert;
    alert.WindowId = windowId;
    alert.Symbol = Symbols()[index];
    alert.Last = state.Last;
    alert.PrevClose = state.PrevClose;
    alert.SmaDivergence = Divergence(state);
    return alert;
}

TDemoAlert TAlertGenerator::BollingerQuote(int windowId, const TLiveEntry &entry, const char *action) const
{
    const TSymbolState &state = FSymbols[entry.SymbolIndex];
    TDemoAlert alert;
    alert.WindowId = windowId;
    alert.Action = action;
    alert.Symbol = Symbols()[entry.SymbolIndex];
    alert.Last = state.Last;
    alert.PrevClose = state.PrevClose;
    alert.DistFromBB = entry.DistFromBB;
    return alert;
}

int TAlertGenerator::LiveWindow(int index, std::size_t *position) const
{
    for (int w = 3; w <= 6; ++w) {
        const std::vector<TLiveEntry> &live = FLive[w - 3];
        for (std::size_t i = 0; i < live.size(); ++i)
            if (live[i].SymbolIndex == index) {
                *position = i;
                return w;
            }
    }
    return 0;
}

int TAlertGenerator::SymbolIndex(const std::string &symbol)
{
    const std::vector<std::string> &symbols = Symbols();
    const auto found = std::find(symbols.begin(), symbols.end(), symbol);
    return found == symbols.end() ? -1 : static_cast<int>(found - symbols.begin());
}

std::vector<std::string> TAlertGenerator::LiveSymbols(int windowId) const
{
    std::vector<std::string> result;
    if (!IsBollinger(windowId))
        return result;
    for (const int index : FShown[windowId - 3])
        result.push_back(Symbols()[index]);
    return result;
}

std::string TAlertGenerator::FormatNumber(double value)
{
    char buffer[64];
    // to_chars ignores the process locale, unlike printf.
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (error != std::errc())
        return "";
    std::string text(buffer, end);
    if (text == "-0.00")
        text = "0.00";
    return text;
}

std::string TAlertGenerator::FormatTime(int seconds)
{
    char buffer[16];
    const int h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const char digits[] = "0123456789";
    int at = 0;
    for (const int part : {h, m, s}) {
        if (at > 0)
            buffer[at++] = ':';
        buffer[at++] = digits[part / 10 % 10];
        buffer[at++] = digits[part % 10];
    }
    return std::string(buffer, at);
}

std::string TAlertGenerator::Payload(const TDemoAlert &alert)
{
    std::vector<std::pair<const char *, std::string>> pairs;
    pairs.emplace_back("w_id", std::to_string(alert.WindowId));
    if (!alert.Action.empty())
        pairs.emplace_back("action", alert.Action);
    pairs.emplace_back("symbol", alert.Symbol);
    pairs.emplace_back("last", FormatNumber(alert.Last));
    pairs.emplace_back("prev_close", FormatNumber(alert.PrevClose));
    if (!std::isnan(alert.SmaDivergence))
        pairs.emplace_back("sma_divergence", FormatNumber(alert.SmaDivergence));
    if (!std::isnan(alert.DistFromBB))
        pairs.emplace_back("dist_from_bb", FormatNumber(alert.DistFromBB));
    if (!alert.Time.empty())
        pairs.emplace_back("time", alert.Time);

    std::string payload;
    for (const auto &[name, value] : pairs) {
        if (!payload.empty())
            payload += '&';
        payload += UrlEncode(name);
        payload += '=';
        payload += UrlEncode(value);
    }
    return payload;
}

std::string TAlertGenerator::FormatAlert(const TDemoAlert &alert)
{
    return std::string(Category) + "\r\n" + Payload(alert) + "\r\n";
}

bool TAlertGenerator::IsNasdaq(int symbolIndex)
{
    return symbolIndex >= SymbolsPerExchange;
}

const std::vector<std::string> &TAlertGenerator::Symbols()
{
    // Made-up tickers: short ones for NYSE, four letters for NASDAQ, as the
    // exchanges name them. Two share classes carry a dot.
    static const std::vector<std::string> symbols = {
        // NYSE
        "BFW", "BJR", "BO", "BOT", "BU", "CAX", "CEM", "CI", "CIT", "CJT", "CSD", "DAZ", "DBD", "DC", "DED",
        "DI", "DIV", "DIW", "DYR", "FAF", "FAK", "FAZ", "FIC", "FIX", "FOH", "FVT", "FYJ", "GAD", "GAW",
        "GUM", "GUZ", "GV", "GZT", "HEV", "HEX", "HRW", "HUR", "JA", "JES", "JIJ", "JIT", "JOB", "JU", "JYM",
        "KEK", "KHG", "KOD", "KRV.A", "KRV.B", "KU", "KVP", "KYK", "KZH", "LAW", "LFW", "LEB", "LUP", "LW",
        "LYH", "MSX", "MYH", "MYP", "NCH", "NKS", "NOP", "NUV", "PAF", "PFK", "PGT", "PIC", "PU", "RAG",
        "RAH", "RAV", "RU", "SEJ", "SND", "TDF", "TFR", "TIG", "TU", "TY", "VEF", "VIG", "VM", "VOW", "WAK",
        "WEL", "WGW", "WIX", "WOF", "WOW", "XDT", "XSP", "XW", "ZA", "ZEW", "ZF", "ZO", "ZUS",
        // NASDAQ
        "BARW", "BBUM", "BDID", "BFYP", "BISI", "BYZO", "CIFC", "CNYS", "COLZ", "DAST", "DBEF", "DOBM",
        "DUCB", "DUJR", "FADM", "FIML", "FJYV", "GAWE", "GSAC", "GUWL", "GYLW", "GYWL", "GYWW", "HAMO",
        "HAVI", "HOTO", "JALK", "JASR", "JASV", "JDUD", "JDUG", "JETV", "JLAJ", "JOPY", "KAHN", "KINT",
        "KOKL", "KOLB", "KOWK", "KUCE", "KVOC", "KYXY", "LALK", "LOVG", "LRYK", "MIKD", "MIPD", "MOXI",
        "MWAJ", "MYGK", "MYGS", "MYWM", "NANB", "NEPL", "NIMA", "NOFJ", "NOSG", "NPIN", "PEVV", "PFOT",
        "PILJ", "POFX", "PUTJ", "QWIX", "RARC", "RDOL", "RIKW", "SACO", "SADL", "SARX", "SUNJ", "SVUV",
        "TALP", "TAXJ", "TEKG", "THEL", "TINE", "VASK", "VEMU", "VEMY", "VKOP", "VSAL", "VXET", "VYTY",
        "WDYV", "WERL", "WERY", "WEWY", "WFYT", "WTAM", "WYJK", "XABE", "XGEV", "XIKC", "XXIH", "ZAPS",
        "ZCOB", "ZJAP", "ZJID", "ZOLT"};
    return symbols;
}

// zolt: reads price series from CSV, runs each through the zolt library and
// writes the rows back out with the oscillator in a column of their own.
#include "chart/chart.h"
#include "error.h"
#include "follow/live.h"
#include "input.h"
#include "library.h"
#include "output/target.h"
#include "platform/platform.h"
#include "reader/options.h"
#include "series/ahead.h"
#include "series/compute.h"
#include "series/scan.h"
#include "series/write.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zolt::host;

// The command line as parsed. "-" stands for standard input or output, and an empty string means
// the option was not given. The parser writes most fields directly; the delimiter, day order and
// decimal sign in csv are filled in by main afterwards.
struct Options {
  std::string input = "-";
  std::string output = "-";
  std::string library;
  std::string svg;
  std::string symbol;
  bool follow = false;
  CsvOptions csv;
};

// Printed under the options by --help. It states the behaviour users rely on, so a change to how
// columns, dates, gaps or outputs are handled needs a matching change here.
const char* const footer = R"(Example:
  zolt prices.csv -o prices-zolt.csv --svg chart.svg
  curl -s URL | zolt --by ticker > with-zolt.csv

Rules:
  Series   A column named symbol, ticker, name, code, instrument, isin, coin,
           pair, asset or security (any case), or --by COLUMN, splits the
           rows into one series per value. Each is computed on its own
           rows; the rows come out in the input's order. --svg draws the one
           --symbol names. Without one, rows that mostly repeat the date
           before them are refused.
  Order    With a date column (date, datetime, timestamp, datum, trade date,
           date/time, day, fecha or time, else the one column of dates;
           2023-01-31 with or without a time (and Z or UTC), 2023.01.31,
           20230131, 01/31/2023, 31/01/2023, 31.01.2023, Jan 31 2023,
           31-Jan-23, 03 Jan 2023, or a Unix time; MetaTrader's <DATE> and
           <TIME>), each series is computed oldest first, whichever
           way the file runs. Dates that go both ways are refused; equal
           dates keep their file order. Without one, the rows are taken as
           oldest first. Two unnamed columns of dates are refused: choose
           one with --date. Slashed dates are month first when a second
           number is above 12, day first when a first one is; with neither
           (in the first 64 KiB), --dayfirst or --monthfirst must say.
  Header   The first non-blank line, after the lines --skip N passes over
           and Excel's sep=; line. yfinance's Price/Ticker/Date lines are
           read as one header; several tickers side by side get a zolt
           column each. A MetaTrader 4 first line
           (2023.01.03,09:30,1.0701,1.0710,1.0695,1.0705,1234) is a row of
           date,time,open,high,low,close,volume; with --no-header any first
           line is a row, its columns named 1, 2, ...
  Rows     A row shorter than the header gets its zolt cell under the zolt
           column; one with more fields than the header is refused.
  Gaps     An empty cell, null, NA, N/A, -, #N/A or . is a missing bar: its row
           gets an empty zolt cell and the series is computed as if the row
           were not there. NaN is a price, with the library's meaning.
  Decimals Decided once from all the price cells: 1.234,5 and 1234,5 mean a
           decimal comma, 1,234.5 and 12.5 a decimal point; spaces may group
           thousands (1 455,22). A column that says both is refused. A
           currency sign ($188.59) is read when every price has the same.
           The zolt column is written with the same separator.
  Bytes    Everything else comes out as it went in: the byte-order mark,
           the line ends (CR alone too), the quoting. A zolt column already there is
           replaced.
  Outputs  - is standard output. -o and --svg may not name one file,
           nor --svg the input (links followed). A regular file is
           replaced only once the new one is complete and on disk, keeping
           its permissions; a symbolic link stays a link to the replaced
           file; a file with other hard links is rewritten in place, room
           for it reserved first; a device, pipe or FIFO is written
           directly, a socket connected to.
  Live     From a pipe, a FIFO, a terminal or standard input, or with
           --follow, each row is written as soon as its value is known (the
           same bytes as for the whole file): at once without dates, else
           from its series' second date on. A series newest first is read
           to the end first; with --follow it is refused. A refused row
           stops the run, the rows before it written. Rows that repeat
           dates are checked on the first rows that come, before any is
           written, then on the rows so far before each row.

Exit status:
  0  done (notes may go to standard error)
  1  the input, the library or an output was refused or failed; nothing
     was replaced
  2  the command line is wrong
)";

// The series names, for messages: the first 20.
std::string seriesNames(const Scan& scan) {
  std::string list;
  for (std::size_t k = 0; k < scan.series.size(); ++k) {
    // Stops at the 21st name: with 23 series the list holds 20 names and ends in ", and 3 more".
    // With exactly 20 the loop runs out first and nothing is added.
    if (k == 20) return list + ", and " + std::to_string(scan.series.size() - k) + " more";
    list += (k == 0 ? "'" : ", '") + scan.series[k].name + "'";
  }
  return list;
}

// The notes on standard error, and the refusals of --symbol and --svg.
void checkSeries(const Scan& scan, const Options& options, const std::string& source, bool drawn) {
  // Several series come in two layouts: split by the values of one column, or side by side in
  // columns of their own. In the second case columns.series is npos.
  const bool several = scan.columns.several();
  if (several && scan.columns.series != npos)
    std::cerr << "zolt: note: " << source << ": " << scan.series.size() << " series by "
              << scan.columns.describe(scan.columns.series) << "\n";
  else if (several)
    std::cerr << "zolt: note: " << source << ": " << scan.series.size() << " series side by side, one zolt column each\n";
  // Tested before the chart series, so that a file without any series column gets this message and
  // not one about an unknown name. It holds without --svg too.
  if (!options.symbol.empty() && !several)
    throw HostError("--symbol: " + source + " has no series column (symbol, ticker, name and the like, or one given with --by)");
  if (drawn && scan.chartSeries == npos)
    throw HostError("--symbol: no series '" + options.symbol + "' in " + source + "; it has " + seriesNames(scan));
  // A series column that holds a single value counts as several() but leaves nothing to choose, so
  // --symbol is asked for only from two series on.
  if (drawn && several && options.symbol.empty() && scan.series.size() > 1)
    throw HostError("--svg draws one series: choose it with --symbol; " + source + " has " + seriesNames(scan));

  std::size_t shortSeries = 0;
  // Each comparison adds 0 or 1. The first index counts from 0, so a series needs one bar more
  // than it: were the index 14, a series of 14 bars would be short and one of 15 would get its
  // first value.
  for (const Series& series : scan.series) shortSeries += series.bars <= ZOLT_FIRST_INDEX;
  // A nonzero count means there is at least one series, so series[0] exists here.
  if (shortSeries > 0 && !several)
    std::cerr << "zolt: note: " << source << " has " << scan.series[0].bars
              << " data rows; the oscillator needs " << ZOLT_FIRST_INDEX + 1 << ", so its column is empty\n";
  else if (shortSeries > 0)
    std::cerr << "zolt: note: " << shortSeries << " of the series have fewer than " << ZOLT_FIRST_INDEX + 1
              << " bars, so their zolt cells are empty\n";
}

// The input, opened once (a FIFO's writer sees one reader); closed when
// opened here.
struct InputFile {
  // The members are initialised in the order they are declared, so errno is copied right after the
  // open, before another call can change it. A failed open is not thrown here; run reports it
  // later from `error`.
  explicit InputFile(const std::string& path)
      : fd(path == "-" ? 0 : platform::openForReading(path)), owned(path != "-"), error(errno) {}
  // Standard input is left open. run clears `owned` when it hands the descriptor to a byte source,
  // which keeps it from being closed twice.
  ~InputFile() {
    if (owned && fd >= 0) platform::close(fd);
  }
  // A copy would close the same descriptor a second time.
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int fd;
  bool owned;
  int error;  // why it could not be opened
};

// Declared ahead because run, just below, calls it. A null `written` means that no row has gone
// out yet.
void runPasses(const Options& options, ByteSource& input, const std::string& source, Output& csv, Output* svg,
               const Library& library, const LiveRest* written = nullptr);

// Checks the outputs, the input and the library in that order, then tries the live way and falls
// back to the full passes. A refusal is thrown as HostError; the Output objects are then destroyed
// uncommitted, which leaves a file they were to replace as it was.
int run(const Options& options) {
  // The outputs first: a folder that cannot be written fails now, not
  // after the work.
  Output csv(options.output);
  // Stays null without --svg, and the code below takes null to mean that no chart is drawn.
  std::unique_ptr<Output> svg;
  if (!options.svg.empty()) {
    svg = std::make_unique<Output>(options.svg);
    // One stream cannot hold two documents: the SVG would land among the CSV rows.
    if (svg->toStandardOutput() && csv.toStandardOutput())
      throw HostError("the CSV and the chart cannot both go to standard output: give one of them a file with -o or --svg");
    if (csv.sameFile(*svg))
      throw HostError("-o " + options.output + " and --svg " + options.svg + " are the same file");
  }
  const std::string source = options.input == "-" ? "standard input" : options.input;
  // An output over the input would replace the prices it was computed
  // from: the chart loses them outright, and rows written over them leave
  // no way to check or redo the run.
  InputFile file(options.input);
  // When the input could not be opened, an empty FileId takes part in the comparisons, and the
  // failure itself is reported only after the library has been found.
  const platform::FileId inputFile = file.fd >= 0 ? platform::fileId(file.fd) : platform::FileId();
  if (csv.sameFile(inputFile))
    throw HostError("the input " + source + " and -o " + options.output + " are the same file");
  if (svg != nullptr && svg->sameFile(inputFile))
    throw HostError("the input " + source + " and --svg " + options.svg + " are the same file");
  const auto library = findLibrary(options.library);
  // errno is put back from the time of the open, since the calls made in between may have changed
  // it.
  if (file.fd < 0) {
    errno = file.error;
    throw HostError(platform::describe(options.input + ": cannot open"));
  }
  const bool regular = platform::stamp(file.fd).regular;
  // A pipe, a FIFO, a terminal, or a file followed: each row is written as
  // soon as its value is known (the chart needs them all first).
  LiveRest rest;
  // A chart rules this way out even for a pipe: the input then goes through the full passes below.
  if (svg == nullptr && (options.follow || !regular)) {
    // A replaced file shows its new contents only at the commit, which a followed input may not
    // reach for as long as it grows.
    if (options.follow && csv.replacesFile())
      throw HostError("--follow writes each row as it comes, and -o " + options.output +
                      " would be replaced only at the end: write to standard output, a pipe or a FIFO");
    LiveInput live;
    live.fd = file.fd;
    live.source = source;
    live.follow = options.follow;
    live.regular = regular;
    live.csv = options.csv;
    live.symbol = options.symbol;
    // The notes the passes give, once every row is out.
    live.ended = [&](const Scan& scan) { checkSeries(scan, options, source, false); };
    // True means that the rows are all out and only the commit is left. False leaves in `rest`
    // what the full passes need to carry on: the input and the count of rows already written.
    if (runLive(live, csv.sink(), library->zolt(), rest)) {
      csv.commit();
      return 0;
    }
  }
  // An input handed back by the live attempt is used as it is, because bytes taken from a pipe
  // cannot be read from it a second time.
  std::unique_ptr<ByteSource> input = std::move(rest.input);
  if (input == nullptr) {
    // Ownership of the descriptor moves from `file` to the source: the flag is saved, cleared and
    // passed on, so exactly one of them closes it. Standard input has the flag false on both
    // sides.
    const bool owned = file.owned;
    file.owned = false;  // the source closes it
    input = openInput(file.fd, owned, source);
  }
  try {
    runPasses(options, *input, source, csv, svg.get(), *library, rest.written > 0 ? &rest : nullptr);
  } catch (const HostError&) {
    // Whatever a pass made of an input cut short under it, that is why.
    if (input->changed()) refuseChangedInput(source);
    // With an unchanged input the error of the pass itself goes on to main.
    throw;
  }
  // Closed first, so that -o may replace it (Windows renames over no open
  // file).
  input.reset();
  // Both commits wait until the passes are over, so an error while scanning, computing or drawing
  // leaves the old files in place.
  if (svg != nullptr) svg->commit();
  csv.commit();
  return 0;
}

// Scans the whole input, checks it, computes the values, draws the chart if one is wanted, and
// then goes over the input again to write the rows. The input is therefore read twice and must
// hold the same bytes both times.
void runPasses(const Options& options, ByteSource& input, const std::string& source, Output& csv, Output* svg,
              const Library& library, const LiveRest* written) {
  // Handed over as a function because the reader it works on is made inside scanPrices. It returns
  // null when a second thread is not worth starting.
  const ReadRecordsAhead readAhead = [](RecordReader& reader, ReadDate date) -> std::unique_ptr<RecordsAhead> {
    return worthAThread() ? std::make_unique<ReadAhead>(reader, std::move(date)) : nullptr;
  };
  Scan scan = scanPrices(input, source, options.csv, svg != nullptr, options.symbol, readAhead);
  // Comes before any value is computed or row written, so a wrong --symbol costs only the scan. It
  // also guarantees below that a drawn chart has a valid chartSeries.
  checkSeries(scan, options, source, svg != nullptr);
  const bool several = scan.columns.several();

  // The chart is drawn while its series' values are at hand, and its
  // copies of the prices and dates are freed before the rows are written.
  ChartInput chart;
  std::string drawn;
  if (svg != nullptr) {
    // Only the last part of the path is shown: data/prices.csv gives "zolt: prices.csv", and
    // "standard input" stays as it is.
    chart.title = "zolt: " + std::filesystem::path(source).filename().string();
    if (several) chart.title += ": " + scan.series[scan.chartSeries].name;
    // With prices side by side, `wide` holds one price column per series in the order of
    // scan.series, so the same index picks the label; otherwise they all share the one price
    // column.
    chart.priceLabel =
        scan.columns.names[scan.columns.wide.empty() ? scan.columns.price : scan.columns.wide[scan.chartSeries]];
    chart.firstComputed = ZOLT_FIRST_INDEX;
  }
  // A null chart turns the drawing off. The callback runs inside this call and stores the finished
  // SVG in `drawn`, to be written out just below.
  const Values values = computeValues(scan, library.zolt(), svg != nullptr ? &chart : nullptr,
                                      [&](const ChartInput& ready) { drawn = renderChart(ready); });
  if (svg != nullptr) {
    svg->sink().append(drawn);
    drawn = std::string();
  }
  // Declared out here because `cells` points into it: it has to live until the last writeRows call
  // has returned. When it stays empty, `cells` is null.
  std::optional<FormattedAhead> formatted;
  if (FormattedAhead::worthwhile(scan)) formatted.emplace(scan, values);
  CellBlocks* const cells = formatted ? &*formatted : nullptr;
  if (written == nullptr) return writeRows(input, scan, values, csv.sink(), cells);
  // The rows written as they came are not written again.
  SkippingSink rest(csv.sink(), *written);
  // Goes over the rows from the first one again; the sink in front of the real one holds back
  // those the live attempt has already put out.
  writeRows(input, scan, values, rest, cells);
  rest.finish();
}

}  // namespace

// Turns each outcome into the exit status the help promises: 0 for done, --help and --version, 1
// for a run that failed, 2 for a wrong command line.
int main(int argc, char** argv) {
  // The same bytes on every platform: no CRLF translation.
  platform::binaryStandardStreams();
  // Set up before run makes the first Output, so that no temporary file exists before the handlers
  // that remove it.
  Output::installSignalHandlers();
  Output::useUnnamedTemporaries();
  Options options;
  CLI::App app("Adds the zolt oscillator to price series in CSV: the input's rows come out as they "
               "went in, with a column \"zolt\" (empty for each series' first 14 bars).",
               "zolt");
  app.footer(footer);
  // The parser keeps references to these fields and writes to them while parsing. An option that
  // is not given leaves its field at the default.
  app.add_option("input", options.input, "CSV file with a header row; - or none reads standard input");
  app.add_option("-o,--output", options.output, "Write the CSV here (default -, standard output)");
  // Kept in a variable because --follow excludes it further down.
  auto* svgOption =
      app.add_option("--svg", options.svg, "Also draw the price and the oscillator as SVG here (- for standard output)");
  app.add_option("-c,--column", options.csv.column,
                 "Price column, by name or number from 1 (default: close, close/last, last or price; "
                 "any case, <> ignored)");
  app.add_option("--by", options.csv.by,
                 "Series column, by name or number (default: symbol, ticker, name, code, instrument, isin, "
                 "coin, pair, asset or security, if any)");
  app.add_option("--symbol", options.symbol,
                 "The series --svg draws, when there are several")
      ->type_name("NAME");
  app.add_option("--date", options.csv.date,
                 "Date column, by name or number, or none to take the rows as they come "
                 "(default: date, datetime, timestamp, datum, trade date, date/time, day, fecha or time, "
                 "else the one column whose cells are all dates)");
  // Long names and the characters themselves are both keys, in lower case. The same map serves the
  // check of the option and the lookup after parsing.
  const std::map<std::string, char> delimiters{
      {"comma", ','}, {",", ','}, {"semicolon", ';'}, {";", ';'}, {"tab", '\t'}, {"\t", '\t'}};
  std::string delimiter;
  app.add_option("-d,--delimiter", delimiter,
                 "Field delimiter: comma, semicolon or tab (default: the one the header row holds most)")
      ->type_name("NAME")
      ->check(CLI::IsMember(delimiters, CLI::ignore_case).description(""));
  const std::map<std::string, char> decimals{{"point", '.'}, {".", '.'}, {"comma", ','}, {",", ','}};
  std::string decimal;
  app.add_option("--decimal", decimal, "Decimal separator of the prices: point or comma (default: from the cells)")
      ->type_name("NAME")
      ->check(CLI::IsMember(decimals, CLI::ignore_case).description(""));
  auto* dayFirst = app.add_flag("--dayfirst", "Dates written 01/02/2023 are day first (default: from the dates)");
  auto* monthFirst = app.add_flag("--monthfirst", "Dates written 01/02/2023 are month first (default: from the dates)");
  // Giving both is a parse error, so the two assignments to dayOrder further down never compete.
  dayFirst->excludes(monthFirst);
  app.add_flag("--no-header", options.csv.noHeader,
               "The first line is a row: columns are named by their numbers from 1 (MetaTrader 4's "
               "date,time,open,high,low,close,volume rows are found without it)");
  app.add_option("--skip", options.csv.skip,
                 "Lines above the header to pass over (a URL or a title), written out as they came (default 0)")
      ->type_name("N");
  // Excludes --svg because the chart needs the whole series before it can be drawn.
  app.add_flag("-f,--follow", options.follow,
               "Follow the input as it grows, as tail -f does: each row is written as soon as its value is known; "
               "a file whose dates run newest first is refused. Ends at the end of a pipe, or when interrupted")
      ->excludes(svgOption);
  app.add_option("-l,--library", options.library,
                 "The zolt library to load (default: $ZOLT_LIBRARY, else beside this program or in its ../lib, "
                 "else the system's)");
  app.set_version_flag("--version", std::string("zolt ") + ZOLT_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version arrive here as well, with status 0. app.exit prints the text or the
    // error, and the library's various error codes all become 2.
    const int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }
  // The check only tests the value and leaves it as typed, so "Semicolon" is lowered before the
  // lookup. Since the check has accepted it, at() finds the key.
  if (!delimiter.empty()) options.csv.delimiter = delimiters.at(CLI::detail::to_lower(delimiter));
  // With neither flag dayOrder keeps its default.
  if (dayFirst->count() > 0) options.csv.dayOrder = 'd';
  if (monthFirst->count() > 0) options.csv.dayOrder = 'm';
  if (!decimal.empty()) options.csv.decimal = decimals.at(CLI::detail::to_lower(decimal));

  try {
    return run(options);
  } catch (const HostError& error) {
    // By now the locals of run are gone, so the uncommitted outputs have cleaned up before the
    // message is printed.
    std::cerr << "zolt: " << error.what() << '\n';
    return 1;
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it and print the
    // library's own wording.
    std::cerr << "zolt: not enough memory for this input\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "zolt: " << error.what() << '\n';
    return 1;
  }
}

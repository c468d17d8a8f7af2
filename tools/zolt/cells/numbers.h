// Price cells as spreadsheets and data vendors write them: gaps, decimal
// points or commas, thousands separators.
#ifndef ZOLT_TOOLS_CELLS_NUMBERS_H
#define ZOLT_TOOLS_CELLS_NUMBERS_H

#include <string>
#include <string_view>

namespace zolt::host {

// What one cell says.
struct PriceCell {
  enum Kind {
    gap,        // empty, null, NA, N/A, - or #N/A: no bar
    number,     // read, and fits either decimal separator
    decided,    // read, and shows which separator is the decimal one
    ambiguous,  // one '.' or ',' before three digits, as in 1.005: value is 1005
    currency,   // a currency sign
    bad,        // not a number
  };
  Kind kind = bad;
  float value = 0.0f;
  char decimal = 0;    // decided: '.' or ','
  char separator = 0;  // ambiguous: the separator
};

// Reads a cell (its enclosing spaces and quotes already removed). Each
// value is rounded once, straight to the nearest float; nan and inf are
// values.
void readPrice(std::string_view cell, PriceCell& out);
// The same for the cells of one column, which mostly share a form:
// `grouped` says whether the cell before was a plain decimal (1234.5) or
// one with thousands grouped (1,234.5), and that form is tried first. No
// cell has both forms, so the value does not depend on it.
void readPrice(std::string_view cell, PriceCell& out, bool& grouped);
inline PriceCell readPrice(std::string_view cell) {
  PriceCell out;
  readPrice(cell, out);
  return out;
}

// A cell of kind currency split into its sign ($, €, ...; before the
// number, after a minus, or after it) and the number without it; false
// when it is not one sign and a number.
bool splitCurrency(std::string_view cell, std::string& sign, std::string& number);

// An ambiguous cell's value once the column's decimal separator is known.
float resolveAmbiguous(float thousands, char separator, char decimal);

// Reads `text` whole as a float with a decimal point, or returns false.
bool parseFloat(std::string_view text, float& value);

}  // namespace zolt::host

#endif

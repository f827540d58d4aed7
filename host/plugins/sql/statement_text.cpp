/*
 * Scans SQL text by hand to tell what a statement starts with, what trails it and which shape a
 * vacuum has. A cursor p moves forward towards end: past_blanks skips what carries no meaning, and
 * the callers then examine the word or token it stops on. No state is kept between calls, and the
 * public functions that take a C string read null as empty text.
 */
#include "statement_text.h"

#include <strings.h>

#include <cctype>
#include <string>

namespace kestrova::plugins::sql {

namespace {

// Past blanks, comments and semicolons.
const char* past_blanks(const char* p, const char* end) {
  while (p < end) {
    // The cast matters: a char above 127 can be negative, which isspace does not accept.
    if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';') {
      ++p;
    } else if (*p == '-' && p + 1 < end && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (*p == '/' && p + 1 < end && p[1] == '*') {
      p += 2;
      while (p < end && !(*p == '*' && p + 1 < end && p[1] == '/')) ++p;
      // The loop stops on the closing star or at end, so an unclosed comment swallows the rest of
      // the text.
      p = p < end ? p + 2 : end;
    } else {
      break;
    }
  }
  return p;
}

// The first word of a statement's text, lower-cased, past blanks and comments.
std::string first_keyword(const char* sql) {
  const char* p = sql ? sql : "";
  const char* end = p + std::char_traits<char>::length(p);
  p = past_blanks(p, end);
  std::string word;
  // Letters only, so "BEGIN;" gives "begin", while text starting with a digit or a quote gives an
  // empty word.
  while (p < end && std::isalpha(static_cast<unsigned char>(*p))) {
    word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    ++p;
  }
  return word;
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Past one quoted token ('text', "name", `name`, [name]) at p, or nullptr
// when p holds none or it is not closed.
const char* past_quoted(const char* p, const char* end) {
  if (p >= end) return nullptr;
  char close = *p == '[' ? ']' : *p;
  if (close != '\'' && close != '"' && close != '`' && close != ']') return nullptr;
  for (++p; p < end; ++p) {
    if (*p != close) continue;
    // Brackets have no doubling: "[a]]" ends at its first "]", whereas 'it''s' runs on to its last
    // quote.
    if (close != ']' && p + 1 < end && p[1] == close) {
      ++p;  // a doubled quote stands for itself
      continue;
    }
    return p + 1;
  }
  return nullptr;
}

}  // namespace

bool only_blank_or_comments(std::string_view rest) {
  const char* p = rest.data();
  const char* end = rest.data() + rest.size();
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    // The blanks are spelled out, so the answer does not depend on the C locale as isspace can.
    if (c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++p;
    } else if (c == '-' && p + 1 < end && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      p += 2;
      while (p < end && !(*p == '*' && p + 1 < end && p[1] == '/')) ++p;
      p = p < end ? p + 2 : end;
    } else {
      return false;
    }
  }
  return true;
}

bool controls_transactions(const char* sql) {
  static const char* const words[] = {"begin", "commit", "end", "rollback", "savepoint", "release"};
  std::string word = first_keyword(sql);
  for (const char* w : words) {
    if (word == w) return true;
  }
  return false;
}

VacuumForm vacuum_form(const char* sql) {
  const char* p = sql ? sql : "";
  const char* end = p + std::char_traits<char>::length(p);
  auto word_at = [&](const char* at, std::string_view word) {
    // The length is checked first so that the comparison stays inside the text. The character
    // after the word counts too: "into'f'" matches "into", but "into_x" does not.
    if (static_cast<std::size_t>(end - at) < word.size() || ::strncasecmp(at, word.data(), word.size()) != 0) {
      return false;
    }
    return at + word.size() == end || !is_word_char(at[word.size()]);
  };
  p = past_blanks(p, end);
  if (!word_at(p, "vacuum")) return VacuumForm::none;
  p = past_blanks(p + 6, end);
  if (p == end) return VacuumForm::plain;
  // Tested before the schema, so that the "into" of "vacuum into 'f'" is not taken for a schema
  // name.
  if (!word_at(p, "into")) {
    // The schema's name.
    const char* after = past_quoted(p, end);
    if (!after) {
      after = p;
      while (after < end && is_word_char(*after)) ++after;
      // Nothing name-like stands here, as with "(" or a quote that is never closed.
      if (after == p) return VacuumForm::computed;
    }
    p = past_blanks(after, end);
    if (p == end) return VacuumForm::plain;
    if (!word_at(p, "into")) return VacuumForm::computed;
  }
  p = past_blanks(p + 4, end);
  const char* after = nullptr;
  if (p < end && *p == '\'') {
    after = past_quoted(p, end);
  } else if (p + 1 < end && *p == '$' && std::isdigit(static_cast<unsigned char>(p[1]))) {
    after = p + 1;
    while (after < end && std::isdigit(static_cast<unsigned char>(*after))) ++after;
    // "$1a" is a longer name than a numbered parameter, so it does not count as one.
    if (after < end && is_word_char(*after)) after = nullptr;
  }
  if (!after) return VacuumForm::computed;
  // The file must be the last thing in the text. In "vacuum into 'a' || 'b'" the scan stops at the
  // first bar, short of end, and the form is computed.
  return past_blanks(after, end) == end ? VacuumForm::plain : VacuumForm::computed;
}

}  // namespace kestrova::plugins::sql

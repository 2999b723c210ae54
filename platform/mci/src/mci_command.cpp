/*
 * Turns a command string into a Command in two passes: Tokenize splits it into blank-separated
 * words and quoted strings, then ParseCommand picks the verb from the first word and hands the
 * rest to that verb's parser. The second word is the file for open and the device alias for every
 * other verb; aliases are lowered so that later commands match them without regard to case.
 * Keywords match only unquoted words, case ignored, and each keyword may appear once; a repeat is
 * refused like an unknown word. The first fault found is returned as an MCI error.
 */
#include "mci_command.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform::mci {
namespace {

// A word of the command; quoted marks that it came from double quotes, which keeps it from ever
// matching a keyword.
struct Token {
  std::string text;
  bool quoted = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Blank-separated words; a word that begins with a double quote runs to the
// next double quote, blanks included, and loses its quotes.
MCIERROR Tokenize(std::string_view text, std::vector<Token>& tokens) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    Token token;
    if (text[i] == '"') {
      // A quote opens a string only at the start of a word, and the string needs no blank after
      // its closing quote: the next character starts a new word. An empty pair of quotes gives an
      // empty quoted word.
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return MCIERR_NO_CLOSING_QUOTE;
      token.text = std::string(text.substr(i + 1, close - i - 1));
      token.quoted = true;
      i = close + 1;
    } else {
      const std::size_t start = i;
      while (i < text.size() && !IsBlank(text[i])) ++i;
      token.text = std::string(text.substr(start, i - start));
    }
    tokens.push_back(std::move(token));
  }
  return 0;
}

bool Is(const Token& token, const char* word) {
  return !token.quoted && strcasecmp(token.text.c_str(), word) == 0;
}

// Only ASCII A to Z are lowered, so the bytes of double-byte characters stay as they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// An unsigned decimal number that fits a DWORD.
bool ParseDword(const std::string& text, DWORD& out) {
  // Digits only, so a sign or a blank is refused before strtoull sees it; for example, 4294967296
  // parses but exceeds the DWORD range and fails.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || value > 0xFFFFFFFFull) return false;
  out = static_cast<DWORD>(value);
  return true;
}

MCIERROR ParseOpen(const std::vector<Token>& t, Command& out) {
  bool typed = false;
  bool aliased = false;
  // Words from the third on; index 1 is the file, taken as given with its case.
  for (std::size_t i = 2; i < t.size(); ++i) {
    if (Is(t[i], "notify") && !out.notify) {
      out.notify = true;
    } else if (Is(t[i], "type") && !typed) {
      if (++i == t.size()) return MCIERR_MISSING_STRING_ARGUMENT;
      if (!Is(t[i], "mpegvideo")) return MCIERR_INVALID_DEVICE_NAME;
      typed = true;
    } else if (Is(t[i], "alias") && !aliased) {
      if (++i == t.size()) return MCIERR_MISSING_STRING_ARGUMENT;
      out.device = Lower(t[i].text);
      aliased = true;
    } else {
      return MCIERR_UNRECOGNIZED_KEYWORD;
    }
  }
  if (!typed) return MCIERR_DEVICE_TYPE_REQUIRED;
  // An alias given as an empty quoted string counts as missing.
  if (!aliased || out.device.empty()) return MCIERR_MISSING_PARAMETER;
  return 0;
}

MCIERROR ParseSet(const std::vector<Token>& t, Command& out) {
  for (std::size_t i = 2; i < t.size(); ++i) {
    if (Is(t[i], "time") && !out.setsMilliseconds) {
      // time must be followed by format and a unit: time alone is an unknown keyword, and time
      // format alone is a missing parameter.
      if (i + 1 == t.size() || !Is(t[i + 1], "format")) return MCIERR_UNRECOGNIZED_KEYWORD;
      if (i + 2 == t.size()) return MCIERR_MISSING_PARAMETER;
      if (!Is(t[i + 2], "milliseconds") && !Is(t[i + 2], "ms")) return MCIERR_BAD_TIME_FORMAT;
      out.setsMilliseconds = true;
      i += 2;
    } else if (Is(t[i], "seek") && !out.setsSeekExactly) {
      if (i + 1 == t.size() || !Is(t[i + 1], "exactly")) return MCIERR_UNRECOGNIZED_KEYWORD;
      if (i + 2 == t.size()) return MCIERR_MISSING_PARAMETER;
      if (Is(t[i + 2], "on")) {
        out.seekExactly = true;
      } else if (Is(t[i + 2], "off")) {
        out.seekExactly = false;
      } else {
        return MCIERR_BAD_CONSTANT;
      }
      out.setsSeekExactly = true;
      i += 2;
    } else {
      return MCIERR_UNRECOGNIZED_KEYWORD;
    }
  }
  // A set with no setting at all is refused.
  if (!out.setsMilliseconds && !out.setsSeekExactly) return MCIERR_MISSING_PARAMETER;
  return 0;
}

MCIERROR ParsePlay(const std::vector<Token>& t, Command& out) {
  for (std::size_t i = 2; i < t.size(); ++i) {
    if (Is(t[i], "notify") && !out.notify) {
      out.notify = true;
    } else if (Is(t[i], "from") && !out.hasFrom) {
      if (++i == t.size()) return MCIERR_MISSING_PARAMETER;
      if (!ParseDword(t[i].text, out.from)) return MCIERR_BAD_INTEGER;
      out.hasFrom = true;
    } else {
      return MCIERR_UNRECOGNIZED_KEYWORD;
    }
  }
  return 0;
}

}  // namespace

MCIERROR ParseCommand(std::string_view text, Command& out) {
  // Reset first: the verb parsers test these flags to refuse repeated keywords, so a reused
  // Command must start clean.
  out = Command{};
  std::vector<Token> tokens;
  if (const MCIERROR error = Tokenize(text, tokens)) return error;
  if (tokens.empty()) return MCIERR_MISSING_COMMAND_STRING;

  const Token& verb = tokens[0];
  if (Is(verb, "open")) {
    out.verb = Command::Verb::kOpen;
  } else if (Is(verb, "set")) {
    out.verb = Command::Verb::kSet;
  } else if (Is(verb, "play")) {
    out.verb = Command::Verb::kPlay;
  } else if (Is(verb, "stop")) {
    out.verb = Command::Verb::kStop;
  } else if (Is(verb, "close")) {
    out.verb = Command::Verb::kClose;
  } else {
    return MCIERR_UNRECOGNIZED_COMMAND;
  }
  // An empty second word, as from an empty quoted file path, counts as no device.
  if (tokens.size() < 2 || tokens[1].text.empty()) return MCIERR_MISSING_DEVICE_NAME;

  switch (out.verb) {
    case Command::Verb::kOpen:
      out.file = tokens[1].text;
      return ParseOpen(tokens, out);
    case Command::Verb::kSet:
      out.device = Lower(tokens[1].text);
      return ParseSet(tokens, out);
    case Command::Verb::kPlay:
      out.device = Lower(tokens[1].text);
      return ParsePlay(tokens, out);
    case Command::Verb::kStop:
    case Command::Verb::kClose:
      out.device = Lower(tokens[1].text);
      return tokens.size() == 2 ? 0 : MCIERR_UNRECOGNIZED_KEYWORD;
  }
  return MCIERR_UNRECOGNIZED_COMMAND;
}

}  // namespace platform::mci

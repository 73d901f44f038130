// One finding of the configuration check. The web interface has its own texts per code and fills
// in the arguments by position, so the codes and the order of their arguments are an interface.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "json/write.hpp"

namespace zarvo_core::config {

namespace problem_code {
inline constexpr std::string_view kNoKey = "noKey";
inline constexpr std::string_view kNoUrl = "noUrl";
inline constexpr std::string_view kNoPrinters = "noPrinters";
inline constexpr std::string_view kAllDisabled = "allDisabled";
inline constexpr std::string_view kFailoverMissing = "failoverMissing";  // args: the failoverTo value
inline constexpr std::string_view kDuplicateId = "duplicateId";
inline constexpr std::string_view kNoCategories = "noCategories";  // args: the station's name
inline constexpr std::string_view kNoReceiptPrinter = "noReceiptPrinter";
inline constexpr std::string_view kOverlap = "overlap";  // args: earlier name, later name, count
}  // namespace problem_code

struct Problem {
  std::string code;
  std::vector<std::string> args;

  Problem() = default;
  explicit Problem(std::string_view c) : code(c) {}

  // Appends the text form of `value` to the arguments.
  template <class T>
  Problem& with(const T& value) & {
    args.push_back(text_of(value));
    return *this;
  }
  template <class T>
  Problem&& with(const T& value) && {
    args.push_back(text_of(value));
    return std::move(*this);
  }
  template <class T>
  static Problem with(Problem problem, const T& value) {
    problem.args.push_back(text_of(value));
    return problem;
  }

  // Everything but the three warnings (overlap, noReceiptPrinter, noCategories) forbids starting
  // the agent, an unknown code included.
  bool blocks_start() const;
  static bool blocks_start(const Problem& p) { return p.blocks_start(); }

  // The English text, arguments in place ("?" for a missing one); an unknown code shows itself.
  std::string fmt() const;
  std::string to_string() const { return fmt(); }

  // {"code":"…","args":[…]}
  void serialize(json::Writer& w) const;
  std::string to_json() const;

  friend bool operator==(const Problem&, const Problem&) = default;

 private:
  template <class T>
  static std::string text_of(const T& value) {
    if constexpr (std::convertible_to<const T&, std::string_view>)
      return std::string(std::string_view(value));
    else
      return ::fmt::format("{}", value);
  }
};

}  // namespace zarvo_core::config

/*
 * Checks a configuration and reports what it finds as coded findings with positional arguments.
 * AppConfig::problems runs its rules in a fixed sequence and appends to one list, so the order of
 * the rules is the order of the result. blocking_problems runs the same check and filters it
 * through blocks_start. fmt and serialize read the same code and arguments, one for an English
 * sentence, the other for JSON.
 */
#include "config/problem.hpp"

#include <algorithm>

#include "config/app_config.hpp"
#include "config/text.hpp"

namespace zarvo_core::config {

namespace code = problem_code;

bool Problem::blocks_start() const {
  return code != code::kOverlap && code != code::kNoReceiptPrinter && code != code::kNoCategories;
}

std::string Problem::fmt() const {
  // The view points into args, so it is valid only while this finding lives unchanged, which
  // covers the format calls below.
  auto arg = [this](std::size_t i) {
    return i < args.size() ? std::string_view(args[i]) : std::string_view("?");
  };
  if (code == code::kNoKey) return "No API key — the agent cannot receive orders.";
  if (code == code::kNoUrl) return "No API URL.";
  if (code == code::kNoPrinters) return "No printers configured.";
  if (code == code::kAllDisabled) return "Every printer is disabled — nothing will print.";
  if (code == code::kDuplicateId) return "Two printers share an id.";
  if (code == code::kNoReceiptPrinter)
    return "No printer is marked to receive receipts; one will be picked arbitrarily.";
  if (code == code::kFailoverMissing)
    return ::fmt::format("Failover target `{}` is not an active printer.", arg(0));
  if (code == code::kNoCategories)
    return ::fmt::format(
        "`{}` has no categories and is not the receipt printer — nothing will ever print there.", arg(0));
  if (code == code::kOverlap)
    return ::fmt::format("`{}` and `{}` share {} categories — both will print the same items.", arg(0),
                         arg(1), arg(2));
  return code;
}

void Problem::serialize(json::Writer& w) const {
  w.begin_object().field("code", code).field("args", args).end_object();
}

std::string Problem::to_json() const {
  json::Writer w(json::Style::Compact);
  serialize(w);
  return w.take();
}

std::vector<Problem> AppConfig::problems(const AppConfig& c) {
  std::vector<Problem> out;
  const auto& printers = c.printers;
  // False for an empty list too, which is why the empty case is tested first below.
  const bool any_active = std::ranges::any_of(printers, &models::PrinterConfig::active);

  if (is_blank(c.api_key)) out.emplace_back(code::kNoKey);
  if (is_blank(c.api_url)) out.emplace_back(code::kNoUrl);
  if (printers.empty())
    out.emplace_back(code::kNoPrinters);
  else if (!any_active)
    out.emplace_back(code::kAllDisabled);

  if (c.failover_to) {
    // A disabled station does not count: failing over to `bar` while `bar` is inactive gives
    // failoverMissing with the argument `bar`.
    const bool found =
        std::ranges::any_of(printers, [&](const auto& p) { return p.active && p.id == *c.failover_to; });
    if (!found) out.push_back(Problem(code::kFailoverMissing).with(*c.failover_to));
  }

  // Disabled stations count here. Both loops stop at the first match, so ids 1, 2, 1, 2 still give
  // a single finding.
  bool duplicate = false;
  for (std::size_t i = 0; i < printers.size() && !duplicate; ++i)
    for (std::size_t j = i + 1; j < printers.size() && !duplicate; ++j)
      duplicate = printers[i].id == printers[j].id;
  if (duplicate) out.emplace_back(code::kDuplicateId);

  for (const auto& p : printers)
    if (p.active && p.collection_ids.empty() && !p.receives_receipts)
      out.push_back(Problem(code::kNoCategories).with(p.collection_name));

  const bool receipt_station =
      std::ranges::any_of(printers, [](const auto& p) { return p.active && p.receives_receipts; });
  // Without an active station this warning would only repeat noPrinters or allDisabled, so it is
  // held back.
  if (any_active && !receipt_station) out.emplace_back(code::kNoReceiptPrinter);

  // Starting j after i visits each pair once and puts the earlier station's name first. Three
  // stations that all share a category give three findings.
  for (std::size_t i = 0; i < printers.size(); ++i) {
    const auto& a = printers[i];
    if (!a.active || a.collection_ids.empty()) continue;
    for (std::size_t j = i + 1; j < printers.size(); ++j) {
      const auto& b = printers[j];
      if (!b.active || b.collection_ids.empty()) continue;
      // An id that A lists twice counts twice.
      const auto shared = std::ranges::count_if(a.collection_ids, [&](const std::string& id) {
        // Repeats in B add nothing: A with 3, 3, 5 against B with 3, 7 gives 2, while the same
        // lists swapped give 1.
        return std::ranges::find(b.collection_ids, id) != b.collection_ids.end();
      });
      if (shared > 0)
        out.push_back(Problem(code::kOverlap).with(a.collection_name).with(b.collection_name).with(shared));
    }
  }
  return out;
}

std::vector<Problem> AppConfig::blocking_problems(const AppConfig& c) {
  auto all = problems(c);
  std::erase_if(all, [](const Problem& p) { return !p.blocks_start(); });
  return all;
}

}  // namespace zarvo_core::config

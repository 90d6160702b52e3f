#pragma once
// Whether this Windows program runs under Wine, which keeps some of Linux's ways that the
// tests then skip with the reason. False on Linux.

namespace vantrel::testing {

bool UnderWine();

}  // namespace vantrel::testing

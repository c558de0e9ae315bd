/*
 * Turns a list of futures into one that completes after all of them and fails if any failed.
 * Results are counted first: a lone error is rethrown, while several are merged by joinedFailure
 * into one text. A throw in the continuation becomes the failure of the returned future.
 */
#include "varnet/CollectErrors.h"

#include <algorithm>

#include <stdexcept>
#include <string>
#include <utility>

namespace Varnet {

namespace {

std::runtime_error joinedFailure(const std::vector<Futures::Try<Futures::Unit>>& results)
{
    std::vector<std::string> texts;
    for (const auto& result : results) {
        // get_exception() is null for a thrown object that is not a std::exception, which has no
        // text to add.
        if (!result.hasException() || !result.exception().get_exception())
            continue;
        std::string text = result.exception().get_exception()->what();
        // Texts "a", "b", "a" end up as "Operation failed: a, b".
        if (std::find(texts.begin(), texts.end(), text) == texts.end())
            texts.push_back(std::move(text));
    }
    if (texts.empty())
        return std::runtime_error("Operation failed");
    std::string joined = "Operation failed: ";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            joined += ", ";
        joined += texts[i];
    }
    return std::runtime_error(joined);
}

} // namespace

Futures::Future<Futures::Unit> collectErrors(std::vector<Futures::Future<Futures::Unit>>&& futures)
{
    return Futures::collectAll(std::move(futures))
        .thenValue([](std::vector<Futures::Try<Futures::Unit>> results) {
            const Futures::Try<Futures::Unit>* failure = nullptr;
            std::size_t failures = 0;
            for (const auto& result : results) {
                if (result.hasException()) {
                    failure = &result;
                    ++failures;
                }
            }
            // Rethrowing the stored exception keeps its type for callers that catch it.
            if (failures == 1)
                failure->exception().throw_exception();
            if (failures > 1)
                throw joinedFailure(results);
            return Futures::Unit();
        });
}

Futures::Future<Futures::Unit> collectErrors(std::vector<Futures::Future<Futures::Unit>>& futures)
{
    // The caller's vector is moved from, so its futures must not be used afterwards.
    return collectErrors(std::move(futures));
}

} // namespace Varnet

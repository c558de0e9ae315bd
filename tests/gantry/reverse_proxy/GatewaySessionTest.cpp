// Sessions, CSRF tokens, the origin check, the gateway's cookies and the mobile sign-in registry.
#include "reverse_proxy/Cookies.h"
#include "reverse_proxy/Csrf.h"
#include "reverse_proxy/MobileIdRegistry.h"
#include "reverse_proxy/SessionStore.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace {

using namespace Gantry;
namespace http = boost::beast::http;
using Clock = std::chrono::system_clock;

// A clock the test moves by hand.
struct ManualClock
{
    // The time sits behind a shared pointer, so copies of the clock and the functions from fn()
    // all read one value. It also lets a const ManualClock advance, since only the pointed-to
    // value changes.
    std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::now());
    std::function<Clock::time_point()> fn() const
    {
        // The capture copies the pointer and not the time: a store built with this function sees
        // later advances, and the value lives as long as the function does.
        return [now = now] { return *now; };
    }
    void advance(std::chrono::seconds s) const { *now += s; }
};

ProxyRequest request(const std::string& method, const std::string& target,
                     std::vector<std::pair<std::string, std::string>> headers)
{
    ProxyRequest r;
    r.method_string(method);
    r.target(target);
    // insert adds a field without replacing one of the same name, so a repeated name in the list
    // yields two header fields.
    for (const auto& [name, value] : headers)
        r.insert(name, value);
    return r;
}

TEST(SessionStore, ExpiredSessionIsGoneAfterItsLookupAndEverySaveSweeps)
{
    const ManualClock clock;
    sessionStore store(clock.fn());
    const auto a = store.create();
    EXPECT_EQ(a->ID.size(), 32u);
    EXPECT_EQ(a->ID.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // A session from create has its ID but is unknown to the store until save, so this lookup must
    // miss.
    EXPECT_EQ(store.get(a->ID), nullptr) << "create does not store";
    store.save(a);
    ASSERT_EQ(store.get(a->ID), a);
    // The limit is exclusive: at 24:00:00 after the save the session is found, at 24:00:01 it is
    // gone. That last second also shows that the lookup at 24 hours did not renew it.
    clock.advance(std::chrono::hours(24));
    EXPECT_EQ(store.get(a->ID), a) << "still live at exactly 24 hours";
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(store.get(a->ID), nullptr);
    // The size is read after the failed lookup, so the expired entry has really left the table and
    // is not just hidden from get.
    EXPECT_EQ(store.size(), 0u);

    const auto b = store.create();
    store.save(b);
    // Nothing looks b up after it expires, so only the next save can remove it. Without that sweep
    // the size below would be 2.
    clock.advance(std::chrono::hours(25));
    store.save(store.create());
    EXPECT_EQ(store.size(), 1u) << "the expired one was swept by the save";
}

TEST(SessionStore, AClientIsCountedByItsAddressOrItsIpv6Network)
{
    // An IPv6 address is cut to its first 64 bits: the second and third rows differ only in their
    // last 64 bits and both give 2001:db8:1:2::/64, so a client that changes address within its
    // network stays in one group. IPv4 addresses and text that is no address are their own group.
    const struct
    {
        const char* ip;
        const char* group;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:7", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sessionStore::addressGroup(c.ip), c.group) << c.ip;
}

TEST(SessionStore, RegenerateDropsTheOldIdAndCarriesTheLoginButNotTheShareMode)
{
    sessionStore store;
    auto old = store.create();
    old->Token = "tok";
    old->UserID = 7;
    old->Email = "a@b.c";
    old->User = sessionUser{7, "a@b.c", "A", true};
    old->ShareMode = true;
    old->ShareCanvasID = "c1";
    // The old session has to be stored here, or the missing lookup after regenerate would prove
    // nothing about its removal.
    store.save(old);
    const auto fresh = store.regenerate(old);
    EXPECT_NE(fresh->ID, old->ID);
    EXPECT_EQ(store.get(old->ID), nullptr);
    // No save comes between regenerate and this lookup, because regenerate stores the new session
    // itself.
    EXPECT_EQ(store.get(fresh->ID), fresh);
    EXPECT_EQ(fresh->Token, "tok");
    EXPECT_EQ(fresh->UserID, 7);
    EXPECT_EQ(fresh->User.Name, "A");
    EXPECT_FALSE(fresh->ShareMode);
    EXPECT_TRUE(fresh->ShareCanvasID.empty());
    // With no session to replace, regenerate still stores a new one, which carries no login. The
    // table then holds this one and fresh, hence 2.
    const auto anonymous = store.regenerate(nullptr);
    EXPECT_FALSE(anonymous->loggedIn());
    EXPECT_EQ(store.size(), 2u);
}

// The whole table has a bound: anonymous sessions take at most half of it, so that they never keep
// a user from logging in, and beyond the bound a new session is refused while every stored one stays.
TEST(SessionStore, TheWholeTableRefusesNewSessionsBeyondItsBoundAndEvictsNone)
{
    const ManualClock clock;
    // A bound of 8 leaves 4 places for anonymous sessions, and the loops below ask for 6 of each
    // kind so that both limits are hit.
    sessionStore store(8, clock.fn());
    std::vector<std::shared_ptr<webSession>> anonymous;
    for (int i = 0; i < 6; ++i) {
        auto s = store.create();
        // Each session comes from another address, so a count kept for a single address cannot be
        // what refuses. The sessions for i = 0 to 3 are taken and those for 4 and 5 refused.
        if (store.saveAnonymous(s, "10.0.0." + std::to_string(i)))
            anonymous.push_back(s);
    }
    EXPECT_EQ(anonymous.size(), 4u) << "anonymous sessions fill half the table";
    std::vector<std::shared_ptr<webSession>> users;
    for (int i = 0; i < 6; ++i) {
        // hasRoomForLogin and regenerate have to agree: where the first says no, the second
        // returns null. Four logins raise the size from 4 to 8, and the last two rounds take this
        // branch.
        if (!store.hasRoomForLogin(nullptr)) {
            EXPECT_EQ(store.regenerate(nullptr), nullptr);
            continue;
        }
        auto s = store.regenerate(nullptr);
        ASSERT_NE(s, nullptr);
        s->Token = "t" + std::to_string(i);
        // regenerate has already stored s, so this save meets a known ID and succeeds even on the
        // fourth login, when the table is full.
        EXPECT_TRUE(store.save(s));
        users.push_back(s);
    }
    EXPECT_EQ(users.size(), 4u);
    EXPECT_EQ(store.size(), 8u);
    // Saving tells a new ID from a stored one: at 8 of 8 the new one is refused, while the save of
    // users[0] adds no entry and passes.
    EXPECT_FALSE(store.save(store.create())) << "a new id finds no room";
    EXPECT_TRUE(store.save(users[0])) << "a stored session is saved again";

    // A login from an anonymous session takes that session's place.
    ASSERT_TRUE(store.hasRoomForLogin(anonymous[0]));
    // One session goes out and one comes in, so the size stays at 8 although the table was full
    // before the call.
    const auto replaced = store.regenerate(anonymous[0]);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(store.get(anonymous[0]->ID), nullptr);
    EXPECT_EQ(store.size(), 8u);
    for (const auto& u : users)
        EXPECT_EQ(store.get(u->ID), u) << "no logged-in session was evicted";

    // All eight sessions are past 24 hours by now. The sweep has to run before the room is judged,
    // or the full table would refuse this one; afterwards it is the only entry.
    clock.advance(std::chrono::hours(25));
    EXPECT_TRUE(store.saveAnonymous(store.create(), "10.0.0.1")) << "expired sessions make room";
    EXPECT_EQ(store.size(), 1u);
}

// The user of a session as the REST API's login answers it: an id is a whole number that fits 64 bits,
// however it is written; anything else refuses the whole user.
TEST(SessionStore, AUsersIdIsAWholeNumberOfSixtyFourBits)
{
    struct Case
    {
        const char* json;
        // No value means that fromJson must refuse the user as a whole, not that it returns a user
        // without an id.
        std::optional<int64_t> id;
    };
    // The form of the number does not matter, only its value: 7.0 and 1e3 are whole and pass. The
    // lowest 64-bit value passes, while 9223372036854775808 is one above the highest and 9.3e18 is
    // also beyond it. 0E6744 is refused despite its zero digits, as are a fraction and a number in
    // quotes.
    const Case cases[] = {
        {R"({"id":7})", 7},
        {R"({"id":7.0})", 7},
        {R"({"id":1e3})", 1000},
        {R"({"id":-9223372036854775808})", INT64_MIN},
        {R"({"id":9223372036854775808})", std::nullopt},
        {R"({"id":9.3e18})", std::nullopt},
        {R"({"id":0E6744})", std::nullopt},
        {R"({"id":1e400})", std::nullopt},
        {R"({"id":7.5})", std::nullopt},
        {R"({"id":"7"})", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Gantry::sessionUser> user = Gantry::sessionUser::fromJson(boost::json::parse(c.json));
        // Presence is compared first and ends the test on a mismatch, so c.id is dereferenced
        // below only where it holds a value.
        ASSERT_EQ(user.has_value(), c.id.has_value()) << c.json;
        if (user) {
            EXPECT_EQ(user->ID, *c.id) << c.json;
        }
    }
}

TEST(Csrf, MintedTokensVerifyUnderTheirSecretOnly)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string t = Csrf::mintCsrfToken("secret");
        // A token is 32 random characters, a dot at index 32 and a 32-character signature: 32 + 1
        // + 32 = 65.
        ASSERT_EQ(t.size(), 65u);
        ASSERT_EQ(t[32], '.');
        EXPECT_TRUE(Csrf::verifyCsrfToken(t, "secret"));
        EXPECT_FALSE(Csrf::verifyCsrfToken(t, "other"));
        seen.insert(t);
    }
    // The set drops duplicates, so 50 entries mean that no two of the tokens were alike.
    EXPECT_EQ(seen.size(), 50u);
}

// The full 32-byte digest would take 43 base64url characters. The 32 that are kept carry 192 of
// its 256 bits, and the fixed expected text pins the algorithm, the alphabet and the cut.
TEST(Csrf, SignatureIsTheHmacOfTheRandomTextCutTo32)
{
    // HMAC-SHA-256 of "abc" under "key", computed apart in base64url.
    EXPECT_EQ(Csrf::csrfHmac("abc", "key"), "nBluMtwBdfhvSxy4konWYZ3mvuaZ5MN4");
}

TEST(Csrf, MalformedTokensAreInvalid)
{
    // The random part is made by hand and never minted, yet the first row verifies: validity
    // follows from the signature under the secret alone, not from a record of issued tokens.
    const std::string random(32, 'r');
    const std::string sig = Csrf::csrfHmac(random, "s");
    // Each bad row breaks one thing: the dot, one of the two parts, or the signature's length or
    // content. The last altered signature picks B if the final character is A and otherwise A, so
    // it is sure to differ from the right one.
    const struct
    {
        std::string token;
        bool valid;
    } cases[] = {
        {random + "." + sig, true},
        {random + sig, false},
        {"." + sig, false},
        {random + ".", false},
        {random + "." + sig.substr(0, 31), false},
        {random + "." + sig + "x", false},
        {random + "." + sig.substr(0, 31) + (sig[31] == 'A' ? "B" : "A"), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Csrf::verifyCsrfToken(c.token, "s"), c.valid) << c.token;
}

TEST(Csrf, OriginCheckTable)
{
    // The authority of the Origin is compared with Host after the scheme's default port is taken
    // into account: https with :443 matches a bare h.example, http with :443 does not. Without an
    // Origin the Referer's authority decides, so h.example in the path of another host's Referer
    // does not help, and with neither header a POST under /auth is blocked. Loopback addresses get
    // no leeway on the port. The SAML callback is exempt, as its POST comes from the identity
    // provider's origin.
    const struct
    {
        const char* method;
        const char* path;
        const char* origin;
        const char* referer;
        const char* host;
        bool blocked;
    } cases[] = {
        {"POST", "/auth/login", "", "", "h.example:4242", true},
        {"POST", "/auth/login", "https://h.example:443", "", "h.example:4242", true},
        {"POST", "/auth/login", "http://h.example:4242", "", "h.example:4242", false},
        {"POST", "/auth/logout", "http://127.0.0.1:1", "", "127.0.0.1:8080", true},
        {"POST", "/auth/login", "https://h.example:443", "", "h.example", false},
        {"POST", "/auth/login", "http://h.example:443", "", "h.example", true},
        {"POST", "/auth/login", "http://[::1]:4242", "", "[::1]:4242", false},
        {"POST", "/auth/login", "http://[::1]:1", "", "[::1]:4242", true},
        {"POST", "/auth/login", "http://h.example", "", "h.example", false},
        {"POST", "/auth/login", "https://evil.example", "", "h.example", true},
        {"POST", "/auth/login", "", "https://h.example/page", "h.example", false},
        {"POST", "/auth/login", "", "https://evil.example/h.example", "h.example", true},
        {"POST", "/auth/login", "https://H.example", "", "h.example", true},
        {"POST", "/auth/login", "http://h.example/%zz", "", "h.example", true},
        {"POST", "/auth/login", "null", "", "h.example", true},
        {"POST", "/auth/login", "https://h.example", "", "", true},
        {"post", "/auth/login", "", "", "h.example", false},
        {"GET", "/auth/login", "", "", "h.example", false},
        {"POST", "/api/v1/x", "", "", "h.example", false},
        {"POST", "/authx", "", "", "h.example", true},
        {"POST", "/auth/saml/callback", "https://idp.example", "", "h.example", false},
        {"DELETE", "/auth/session", "https://evil.example", "", "h.example", true},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        // An empty string in the table means that the header is left out, which is a different
        // case from sending it empty.
        if (*c.origin)
            headers.emplace_back("Origin", c.origin);
        if (*c.referer)
            headers.emplace_back("Referer", c.referer);
        if (*c.host)
            headers.emplace_back("Host", c.host);
        EXPECT_EQ(Csrf::originBlocked(request(c.method, c.path, headers)), c.blocked)
            << c.method << " " << c.path << " origin " << c.origin << " referer " << c.referer << " host " << c.host;
    }
}

TEST(Csrf, CurrentTokenIsTheFirstCookieAndOnlyWhenItVerifies)
{
    const std::string good = Csrf::mintCsrfToken("s");
    const std::string foreign = Csrf::mintCsrfToken("t");
    EXPECT_EQ(Csrf::currentCsrf(request("GET", "/", {{"Cookie", "a=1; brevia.csrf=" + good}}), "s"), good);
    // The second cookie would verify, but the search ends at the first one of that name. A foreign
    // first cookie therefore yields no token at all.
    EXPECT_FALSE(Csrf::currentCsrf(request("GET", "/", {{"Cookie", "brevia.csrf=" + foreign + "; brevia.csrf=" + good}}), "s"));
    EXPECT_FALSE(Csrf::currentCsrf(request("GET", "/", {}), "s"));
}

std::string decodeBase64(const std::string& text)
{
    // decoded_size is an upper bound that ignores padding, so the text is cut afterwards to the
    // number of bytes that decode reports as written.
    std::string out(boost::beast::detail::base64::decoded_size(text.size()), '\0');
    out.resize(boost::beast::detail::base64::decode(out.data(), text.data(), text.size()).first);
    return out;
}

TEST(Cookies, LinesOfTheGatewaysCookies)
{
    // 86400 seconds are 24 hours, the same span after which the store drops a session; 1209600
    // seconds below are 14 days.
    EXPECT_EQ(Cookies::sessionCookie("sid", false, false).line(), "brevia.sid=sid; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax");
    EXPECT_EQ(Cookies::sessionCookie("sid", true, true).line(),
              "brevia.sid=sid; Path=/; Max-Age=1209600; HttpOnly; Secure; SameSite=Lax");
    // Browsers know a cookie by its name, domain and path, so the clearing line repeats Path=/ in
    // order to hit the cookie that was set.
    EXPECT_EQ(Cookies::clearing("BreviaSession").line(), "BreviaSession=; Path=/; Max-Age=0");

    // Without a Max-Age the cookie lasts only for the browser's session, and the _maxAge key is
    // missing from its JSON too.
    const Cookies::SetCookie plain = Cookies::breviaSessionCookie(12, "tok", false, false);
    EXPECT_FALSE(plain.maxAge);
    EXPECT_EQ(decodeBase64(plain.value), R"({"passport":{"user":{"id":12,"token":"tok"}}})");
    const Cookies::SetCookie remembered = Cookies::breviaSessionCookie(12, "tok", true, true);
    EXPECT_EQ(remembered.maxAge.value_or(0), 1209600);
    // The JSON carries the age in milliseconds, 1209600 * 1000, while the cookie's own attribute
    // counts seconds. The texts are compared whole, so the order of the keys matters as well.
    EXPECT_EQ(decodeBase64(remembered.value), R"({"_maxAge":1209600000,"passport":{"user":{"id":12,"token":"tok"}}})");
    EXPECT_NE(remembered.line().find("; HttpOnly; Secure; SameSite=Lax"), std::string::npos);
}

TEST(Cookies, AddedCookieComesBehindTheRequestsOwn)
{
    ProxyRequest r = request("GET", "/", {{"Cookie", "brevia.csrf=old"}});
    Cookies::addToRequest(r, "brevia.csrf", "new");
    // The new pair joins the existing Cookie field behind "; ", so a reader that takes the first
    // match, as Cookies::first does, still gets the old value.
    EXPECT_EQ(r[http::field::cookie], "brevia.csrf=old; brevia.csrf=new");
    EXPECT_EQ(Cookies::first(r, "brevia.csrf").value_or(""), "old");
    ProxyRequest bare = request("GET", "/", {});
    Cookies::addToRequest(bare, "brevia.csrf", "new");
    EXPECT_EQ(Cookies::first(bare, "brevia.csrf").value_or(""), "new");
}

TEST(MobileRegistry, FullRegistryRefusesUntilAnIdExpires)
{
    const ManualClock clock;
    // Three places and a life of 600 seconds for each ID.
    mobileIDRegistry registry(3, std::chrono::seconds(600), clock.fn());
    const auto first = registry.mint("s1", "10.0.0.1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 32u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    // This gap makes the first ID older than the other two. After the 591 seconds below it is 601
    // seconds old and they are 591, so exactly one place comes free.
    clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(registry.mint("s2", "10.0.0.1"));
    ASSERT_TRUE(registry.mint("s3", "10.0.0.1"));
    EXPECT_FALSE(registry.mint("s4", "10.0.0.1"));
    clock.advance(std::chrono::seconds(591)); // the first is 601 s old
    EXPECT_TRUE(registry.mint("s4", "10.0.0.1"));
    // The expired ID is no longer known, even to the session that minted it.
    EXPECT_FALSE(registry.isOwner(*first, "s1"));
}

TEST(MobileRegistry, OnlyTheOwnerSeesAndClaimsADepositOnce)
{
    const ManualClock clock;
    mobileIDRegistry registry(10, std::chrono::seconds(600), clock.fn());
    const std::string id = *registry.mint("owner", "10.0.0.1");
    EXPECT_TRUE(registry.isOwner(id, "owner"));
    EXPECT_FALSE(registry.isOwner(id, "other"));
    EXPECT_FALSE(registry.hasDeposit(id, "owner"));
    EXPECT_FALSE(registry.consumeDeposit(id, "owner"));
    EXPECT_TRUE(registry.setDeposit(id, "t1", sessionUser{1, "a@b", "A", false}));
    EXPECT_TRUE(registry.setDeposit(id, "t2", sessionUser{2, "c@d", "C", true})) << "a later deposit replaces";
    EXPECT_FALSE(registry.hasDeposit(id, "other"));
    // The refused claim must leave the deposit where it is, since the owner's claim right after it
    // has to succeed.
    EXPECT_FALSE(registry.consumeDeposit(id, "other"));
    const auto deposit = registry.consumeDeposit(id, "owner");
    ASSERT_TRUE(deposit);
    EXPECT_EQ(deposit->Token, "t2");
    EXPECT_EQ(deposit->User.ID, 2);
    EXPECT_FALSE(registry.consumeDeposit(id, "owner"));
    // Claiming removes the ID together with its deposit, so the owner cannot use it again and has
    // to mint another.
    EXPECT_FALSE(registry.isOwner(id, "owner"));

    const std::string late = *registry.mint("owner", "10.0.0.1");
    // One second beyond the 600 of its life, the ID takes no deposit any more.
    clock.advance(std::chrono::seconds(601));
    EXPECT_FALSE(registry.setDeposit(late, "t", {}));
}

} // namespace

/*
 * Checks a SAML login and passes the email address it proves on to the bridge.
 * SamlLoginHandler::create takes over the settings, ParseHttpRequest does all the checking, and
 * CallApi, which has to come after a successful parse, sends what the parse stored. The parse
 * first settles which certificate to verify with: the PEM from the settings, or else the one
 * inside the response if its SHA-256 equals the configured fingerprint. Saml::checkResponse then
 * goes through envelope, signature, validity period, audience and subject, and last enters the
 * assertion id in a replay cache that all logins of the process share.
 */
#include "restapi_frontend/SamlLogin.h"

#include "interop/Format.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <boost/json.hpp>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace Gantry {

namespace {

using K = FrontendError::Kind;

// Elements are matched by namespace and local name, not by prefix, since each sender may choose
// its own prefixes.
constexpr const char* kProtocolNs = "urn:oasis:names:tc:SAML:2.0:protocol";
constexpr const char* kAssertionNs = "urn:oasis:names:tc:SAML:2.0:assertion";
constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kSuccess = "urn:oasis:names:tc:SAML:2.0:status:Success";
constexpr const char* kBearer = "urn:oasis:names:tc:SAML:2.0:cm:bearer";
// This identifier says 1.1 although the others say 2.0, because SAML 2.0 kept the older name for
// the email format.
constexpr const char* kEmailFormat = "urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress";
// Clocks of the identity provider and of this host may differ by this much.
constexpr std::chrono::seconds kClockSkew{90};

FrontendError err(K kind, std::string_view pattern, std::initializer_list<FormatArg> args = {})
{
    return FrontendError{kind, Format::formatAndEscape(pattern, args)};
}

std::string removeSpace(std::string_view s)
{
    std::string out;
    // The cast matters: isspace is undefined for negative values, which a plain char above 127 can
    // be.
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

// Decodes unbroken base64; callers strip the whitespace first, as line breaks inside would make it
// fail. Returns nothing for a length that is no multiple of 4 or for illegal characters.
std::optional<std::string> decodeBase64(const std::string& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts whole groups of three bytes and writes zeros for the padding, so the
    // padding has to be taken off by hand. "TQ==" decodes to 3 bytes with 2 signs of padding,
    // which leaves the single byte "M".
    size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=')
        ++pad;
    out.resize(size_t(n) - pad);
    return out;
}

std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reads pairs of hex digits in either case: "3F" gives 3 * 16 + 15 = 63. On failure the result is
// empty and error says why; on success error is left untouched.
std::optional<std::string> unhex(std::string_view text, std::string& error)
{
    std::string out;
    if (text.size() % 2) {
        error = "encoding/hex: odd length hex string";
        return std::nullopt;
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = char(std::tolower(static_cast<unsigned char>(text[i + k])));
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) {
                error = "encoding/hex: invalid byte: " + Format::quote(std::string(1, text[i + k]));
                return std::nullopt;
            }
            v = v * 16 + d;
        }
        out += char(v);
    }
    return out;
}

// Without a namespace argument the element matches in any namespace. A null node or one that is
// not an element never matches, so callers can pass on what a failed search returned.
bool named(const xmlNode* n, const char* local, const char* ns = nullptr)
{
    if (!n || n->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(n->name), local) != 0)
        return false;
    if (!ns)
        return true;
    return n->ns && n->ns->href && std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0;
}

// Looks at direct children only and returns the first match. A null parent gives null, which lets
// searches be nested, as with Status and StatusCode in checkResponse, and tested once at the end.
xmlNode* child(const xmlNode* parent, const char* local, const char* ns = nullptr)
{
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (named(c, local, ns))
            return c;
    return nullptr;
}

int countChildren(const xmlNode* parent, const char* local, const char* ns)
{
    int n = 0;
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (named(c, local, ns))
            ++n;
    return n;
}

// Tells a missing attribute from an empty one, which the optional checks in checkResponse depend
// on. Only attributes without a namespace are found.
std::optional<std::string> attribute(const xmlNode* n, const char* name)
{
    if (!n)
        return std::nullopt;
    xmlChar* v = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(name));
    if (!v)
        return std::nullopt;
    std::string out(reinterpret_cast<const char*>(v));
    // libxml2 hands out its own copy of the value, which has to be released with xmlFree after it
    // is put into the string.
    xmlFree(v);
    return out;
}

// Joins the text of the node and its descendants; a null node gives an empty string, the same as
// an empty element.
std::string textOf(const xmlNode* n)
{
    if (!n)
        return {};
    xmlChar* v = xmlNodeGetContent(n);
    std::string out = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return out;
}

// Frees the whole tree, so each node pointer taken from a Doc is only borrowed and must not
// outlive it.
struct DocFree
{
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// libxml2 and xmlsec set up once for the process: two first logins parsing at once on the front end's
// threads would otherwise both run libxml2's own lazy set-up.
void initXmlSec()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSecInit();
        xmlSecCryptoAppInit(nullptr);
        xmlSecCryptoInit();
    });
}

Doc parseXml(const std::string& text, std::string& error)
{
    initXmlSec();
    // Clears the error of an earlier parse, so that a failure below does not report an old
    // message.
    xmlResetLastError();
    // NONET keeps the parser off the network, and the two other flags stop libxml2 from printing,
    // because the message is returned through error. Entity substitution is not asked for.
    Doc doc(xmlReadMemory(text.data(), int(text.size()), "response.xml", nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const xmlError* e = xmlGetLastError();
        // A missing or blank message becomes a general text, so a failed parse always has
        // something to report.
        error = e && e->message ? removeSpace(std::string_view(e->message)).empty() ? "XML syntax error" : std::string(e->message)
                                : std::string("XML syntax error");
        // libxml2 ends its messages with a line break, which would otherwise land in the middle of
        // the reply.
        while (!error.empty() && error.back() == '\n')
            error.pop_back();
    }
    return doc;
}

// xs:dateTime in UTC ("2026-12-16T23:00:00Z", fractions allowed).
std::optional<std::chrono::system_clock::time_point> parseTime(const std::string& s)
{
    std::tm tm{};
    int consumed = 0;
    // %n stores how many characters were read, so the rest of the string can be checked by hand.
    // For "2026-12-16T23:00:00Z" that is 19, and the Z at index 19 must be the last character.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &consumed) != 6)
        return std::nullopt;
    size_t i = size_t(consumed);
    // Fractions of a second are skipped and dropped: "23:00:00.250Z" counts as 23:00:00.
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        }
    // Anything but a closing Z is refused, and that includes offsets such as +01:00.
    if (i + 1 != s.size() || s[i] != 'Z')
        return std::nullopt;
    // struct tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11. timegm
    // reads the fields as UTC, where mktime would apply the host's time zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Verifies the signature node with the pinned certificate: it must succeed and sign exactly one
// reference, the element with the expected id.
std::optional<std::string> verifySignature(xmlNode* signature, const std::string& expectedId, const std::string& der)
{
    // An empty result means the signature holds; otherwise the string is the reason. The ids of
    // the document must have been registered by registerIds before, or a reference such as "#_a1"
    // has nothing to resolve to.
    initXmlSec();
    std::unique_ptr<xmlSecDSigCtx, void (*)(xmlSecDSigCtxPtr)> ctx(xmlSecDSigCtxCreate(nullptr), xmlSecDSigCtxDestroy);
    if (!ctx)
        return std::string("Can't create the signature checker");
    // References may only point into this document, not to files or remote addresses.
    ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    // With signKey set, xmlsec verifies with this key and does not pick one from the signature's
    // own KeyInfo. The key belongs to ctx from here on and is destroyed with it.
    ctx->signKey = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(der.data()), static_cast<xmlSecSize>(der.size()),
                                                xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr);
    if (!ctx->signKey)
        return std::string("Can't load the identity provider's certificate");
    // The return value only tells whether the check could be carried out; a signature that does
    // not match can still return 0, so the status has to be tested as well.
    if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0 || ctx->status != xmlSecDSigStatusSucceeded)
        return std::string("Signature could not be verified");
    if (xmlSecPtrListGetSize(&ctx->signedInfoReferences) != 1)
        return std::string("Signature must cover exactly one element");
    auto* ref = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, 0));
    // For the id "_a1" the reference must read "#_a1". A valid signature over some other element
    // of the document would otherwise pass for a signature over this one.
    if (!ref || !ref->uri || std::string(reinterpret_cast<const char*>(ref->uri)) != "#" + expectedId)
        return std::string("Signature does not cover the signed element");
    return std::nullopt;
}

// Assertion ids accepted so far, each until its assertion expires.
class ReplayCache
{
public:
    // Returns true if the id was not in the cache, and enters it in the same step. Lookup and
    // insertion happen under one lock, so of two logins arriving together with the same assertion
    // only one succeeds.
    bool firstUse(const std::string& id, std::chrono::system_clock::time_point expiry,
                  std::chrono::system_clock::time_point now)
    {
        Locking::ScopedLock lock(m_mutex);
        // Expired ids are dropped on each call, which keeps the map from growing without end.
        // erase returns the next iterator, as the erased one is no longer valid.
        for (auto it = m_ids.begin(); it != m_ids.end();)
            it = it->second < now ? m_ids.erase(it) : std::next(it);
        // emplace leaves an existing entry alone and reports false, so a repeated id does not get
        // a new expiry.
        return m_ids.emplace(id, expiry).second;
    }

private:
    Locking::Mutex m_mutex;
    std::map<std::string, std::chrono::system_clock::time_point> m_ids LOCKING_GUARDED_BY(m_mutex);
};

// The one cache of the process, made on first use. It has to be shared, since each login has its
// own handler.
ReplayCache& replayCache()
{
    static ReplayCache cache;
    return cache;
}

// Tells libxml2 which attributes are ids, as without a document type it does not treat a plain
// "ID" attribute as one. Goes through the node, its following siblings and all their descendants,
// and stops at the first id that cannot be added. Duplicates have to be refused, because a
// reference by id must lead to one element only.
bool registerIds(xmlDoc* doc, xmlNode* node, std::string& duplicate)
{
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        for (xmlAttr* a = n->properties; a; a = a->next) {
            if (std::strcmp(reinterpret_cast<const char*>(a->name), "ID") != 0 || a->ns)
                continue;
            xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
            const bool added = v && xmlAddID(nullptr, doc, v, a) != nullptr;
            if (!added)
                duplicate = v ? reinterpret_cast<const char*>(v) : "";
            // Freed after duplicate has taken its copy, on the good path as on the failing one.
            xmlFree(v);
            if (!added)
                return false;
        }
        if (!registerIds(doc, n->children, duplicate))
            return false;
    }
    return true;
}

} // namespace

namespace Saml {

std::string stripPEMArmor(const std::string& pem)
{
    std::string s = pem;
    // The markers go first and the whitespace second: without its blank, "BEGIN CERTIFICATE" would
    // no longer be found. Plain base64 without markers passes through with only its whitespace
    // removed.
    for (const char* marker : {"-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----"})
        for (size_t p; (p = s.find(marker)) != std::string::npos;)
            s.erase(p, std::strlen(marker));
    return removeSpace(s);
}

// Both alternatives are strings, so only the index tells them apart: 0 holds the certificate as
// base64, 1 the reason for failure. The certificate comes from the response itself and is accepted
// only because its SHA-256 equals the digest given by the caller.
std::variant<std::string, std::string> getAssertionCertificate(const std::string& responseXml, const std::string& digest)
{
    std::string error;
    Doc doc = parseXml(responseXml, error);
    if (!doc)
        return std::variant<std::string, std::string>(std::in_place_index<1>, error);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root)
        return std::variant<std::string, std::string>(std::in_place_index<1>, "Response XML document has nil root");
    // The path is followed by local names in any namespace and starts below the root, so the
    // certificate must be in the signature of the assertion itself.
    static const char* const path[] = {"Assertion", "Signature", "KeyInfo", "X509Data", "X509Certificate"};
    const xmlNode* node = root;
    const char* parent = nullptr;
    for (const char* step : path) {
        const xmlNode* next = child(node, step);
        if (!next) {
            // parent is still null at the first step, where the message names the response instead
            // of an element.
            if (!parent)
                return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                              Format::format("Response XML doesn't contain %v", {step}));
            return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                          Format::format("%v doesn't contain %v", {parent, step}));
        }
        node = next;
        parent = step;
    }
    std::string text;
    // Collects the leading run of text and CDATA nodes, since the parser may split the content;
    // the first node of another type ends it.
    for (const xmlNode* c = node->children; c && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE); c = c->next)
        text += reinterpret_cast<const char*>(c->content);
    const std::string base64 = removeSpace(text);
    const auto der = decodeBase64(base64);
    if (!der)
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      Format::format("Can't decode certificate bytes: %v",
                                                                     {"illegal base64 data"}));
    unsigned char sum[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(der->data()), der->size(), sum);
    // Both sides are raw bytes, 32 for SHA-256, so a configured digest of another length simply
    // never matches. They are turned into hex only for the message.
    const std::string got(reinterpret_cast<const char*>(sum), sizeof sum);
    if (got != digest)
        return std::variant<std::string, std::string>(
            std::in_place_index<1>,
            Format::format("Assertion certificate has invalid checksum. Expected: %v, got: %v", {hex(digest), hex(got)}));
    return std::variant<std::string, std::string>(std::in_place_index<0>, base64);
}

std::string createIDPMetadataXML(const std::string& certificate, const std::string& entityId)
{
    auto escape = [](const std::string& s) {
        // Escapes the characters that would end the attribute or the element early, as the entity
        // id comes from the settings and may hold an ampersand.
        std::string out;
        for (char c : s) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
            }
        }
        return out;
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<md:EntityDescriptor xmlns:md=\"urn:oasis:names:tc:SAML:2.0:metadata\" "
           "entityID=\"" + escape(entityId) + "\"><md:IDPSSODescriptor><md:KeyDescriptor use=\"signing\"><ds:KeyInfo xmlns:ds=\""
           + std::string(kDsigNs) + "\"><ds:X509Data><ds:X509Certificate>" + escape(certificate)
           + "</ds:X509Certificate></ds:X509Data></ds:KeyInfo></md:KeyDescriptor></md:IDPSSODescriptor></md:EntityDescriptor>";
}

std::variant<NameId, std::string> checkResponse(const std::string& responseXml, const Expectation& e)
{
    using R = std::variant<NameId, std::string>;
    // Index 1 is the refusal with its reason, index 0 the accepted NameId.
    auto refuse = [](std::string why) { return R(std::in_place_index<1>, std::move(why)); };
    std::string error;
    Doc doc = parseXml(responseXml, error);
    if (!doc)
        return refuse("Can't parse the SAML response: " + error);
    // A document type could declare entities and id attributes of its own, which would change what
    // the checks below read, so its mere presence is refused.
    if (doc->intSubset || doc->extSubset)
        return refuse("The SAML response must not declare a document type");
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!named(root, "Response", kProtocolNs))
        return refuse("The document is not a SAML response");
    std::string duplicate;
    // Must come before the signature check, which finds the signed element by its id.
    if (!registerIds(doc.get(), root, duplicate))
        return refuse("The SAML response holds the ID " + Format::quote(duplicate) + " more than once");
    // Destination is optional: if absent it is not checked, if present it must equal the consumer
    // URL exactly.
    if (const auto dest = attribute(root, "Destination"); dest && *dest != e.acsURL)
        return refuse("The response's Destination " + Format::quote(*dest) + " is not the assertion consumer service");
    // Required, unlike Destination: a missing attribute reads as empty, and the caller has already
    // turned away an empty request id.
    if (attribute(root, "InResponseTo").value_or("") != e.inResponseTo)
        return refuse("The response's InResponseTo " + Format::quote(attribute(root, "InResponseTo").value_or(""))
                      + " is not the request id " + Format::quote(e.inResponseTo));
    const std::string status = attribute(child(child(root, "Status", kProtocolNs), "StatusCode", kProtocolNs), "Value").value_or("");
    if (status != kSuccess)
        return refuse("The identity provider answered with the status " + Format::quote(status));
    if (const xmlNode* issuer = child(root, "Issuer", kAssertionNs); issuer && textOf(issuer) != e.idpEntityID)
        return refuse("The response's Issuer " + Format::quote(textOf(issuer)) + " is not the identity provider");
    // With a single assertion among the root's children, the one that is verified and the one that
    // is read further down are the same. An encrypted one beside it is refused too.
    if (countChildren(root, "Assertion", kAssertionNs) != 1 || child(root, "EncryptedAssertion", kAssertionNs))
        return refuse("The SAML response must hold exactly one plain assertion");
    xmlNode* assertion = child(root, "Assertion", kAssertionNs);
    // The id is needed twice: as the element the signature must refer to, and as the key in the
    // replay cache.
    const std::string assertionId = attribute(assertion, "ID").value_or("");
    if (assertionId.empty())
        return refuse("The assertion has no ID");

    // The response or the assertion is signed, and the signature covers the element it is part of.
    if (xmlNode* sig = child(root, "Signature", kDsigNs)) {
        // A signature on the response covers the assertion inside it, so it is tried first and is
        // then the only one checked.
        if (auto why = verifySignature(sig, attribute(root, "ID").value_or(""), e.certificateDer))
            return refuse("Response signature: " + *why);
    } else if (xmlNode* sig2 = child(assertion, "Signature", kDsigNs)) {
        if (auto why = verifySignature(sig2, assertionId, e.certificateDer))
            return refuse("Assertion signature: " + *why);
    } else {
        return refuse("Neither the response nor the assertion is signed");
    }

    // Here a missing Issuer reads as empty and fails against a configured entity id, while on the
    // response it may be left out.
    if (textOf(child(assertion, "Issuer", kAssertionNs)) != e.idpEntityID)
        return refuse("The assertion's Issuer is not the identity provider");
    std::chrono::system_clock::time_point expiry = e.now;
    if (const xmlNode* conditions = child(assertion, "Conditions", kAssertionNs)) {
        if (const auto nb = attribute(conditions, "NotBefore")) {
            const auto t = parseTime(*nb);
            // The skew widens the period at both ends. With NotBefore 12:00:00 a login passes from
            // 11:58:30 on. A time that does not parse is refused as well.
            if (!t || e.now + kClockSkew < *t)
                return refuse("The assertion is not valid before " + *nb);
        }
        if (const auto noa = attribute(conditions, "NotOnOrAfter")) {
            const auto t = parseTime(*noa);
            // The end itself is excluded: with NotOnOrAfter 12:05:00 the last moment is just
            // before 12:06:30.
            if (!t || e.now - kClockSkew >= *t)
                return refuse("The assertion expired at " + *noa);
            expiry = *t;
        }
        // Stays false if the conditions name no audience at all, so an assertion without a
        // restriction is refused as well.
        bool audience = false;
        for (xmlNode* r = conditions->children; r; r = r->next)
            if (named(r, "AudienceRestriction", kAssertionNs))
                for (xmlNode* a = r->children; a; a = a->next)
                    if (named(a, "Audience", kAssertionNs) && textOf(a) == e.spEntityID)
                        audience = true;
        if (!audience)
            return refuse("The assertion is not meant for the service provider " + Format::quote(e.spEntityID));
    } else {
        return refuse("The assertion has no Conditions");
    }

    NameId result;
    const xmlNode* subject = child(assertion, "Subject", kAssertionNs);
    if (subject) {
        // A missing subject is not refused here but reported through the flags of the result, for
        // which the caller has its own messages.
        result.hasSubject = true;
        bool confirmed = false;
        // One fitting confirmation is enough; those with another method or with data that does not
        // match are passed over without an error.
        for (xmlNode* c = subject->children; c; c = c->next) {
            if (!named(c, "SubjectConfirmation", kAssertionNs) || attribute(c, "Method").value_or("") != kBearer)
                continue;
            const xmlNode* data = child(c, "SubjectConfirmationData", kAssertionNs);
            const auto noa = attribute(data, "NotOnOrAfter");
            // Stands for an expiry that is missing or does not parse, so that both fail the
            // condition below.
            const auto never = std::chrono::system_clock::time_point::min();
            const auto t = noa ? parseTime(*noa).value_or(never) : never;
            if (attribute(data, "Recipient").value_or("") == e.acsURL
                && attribute(data, "InResponseTo").value_or("") == e.inResponseTo && t != never && e.now - kClockSkew < t) {
                confirmed = true;
                // The id has to be remembered for as long as either time limit could still let the
                // assertion through, hence the later of the two.
                expiry = std::max(expiry, t);
            }
        }
        if (!confirmed)
            return refuse("The assertion has no bearer confirmation for this request and service");
        if (const xmlNode* nameId = child(subject, "NameID", kAssertionNs)) {
            result.hasNameId = true;
            result.format = attribute(nameId, "Format").value_or("");
            result.value = textOf(nameId);
        }
    }
    // Comes last so that a response refused above does not use up its id. The skew is added
    // because the assertion is accepted that much past its expiry: one ending at 12:05:00 passes
    // until 12:06:30, and its entry is kept at least as long.
    if (!replayCache().firstUse(assertionId, expiry + kClockSkew, e.now))
        return refuse("The assertion " + Format::quote(assertionId) + " was used before");
    return result;
}

} // namespace Saml

// The only place that looks at SamlEnabled: with SAML switched off no handler is made, so the
// methods below need not ask again.
std::variant<std::unique_ptr<SamlLoginHandler>, FrontendError> SamlLoginHandler::create(const FrontendSettings& s)
{
    if (!s.SamlEnabled)
        return err(K::Forbidden, "SAML authentication is disabled");
    auto h = std::make_unique<SamlLoginHandler>();
    h->m_idpEntitiyID = s.IdpEntityID;
    h->m_idpCertSHA256Fingerprint = s.IdpCertSHA256Fingerprint;
    h->m_consumerURL = s.AcsURL;
    h->m_spEntityID = s.SpEntityID;
    h->m_idpCertPEM = s.IdpCertPEM;
    return h;
}

MaybeError SamlLoginHandler::ParseHttpRequest(const HttpRequest& r)
{
    // Has to run first, as the JSON is read from m_body.params.
    if (MaybeError e = m_body.ParseHttpRequest(r))
        return e;
    boost::system::error_code ec;
    const boost::json::value body = boost::json::parse(m_body.params, ec);
    if (ec || !body.is_object())
        return err(K::InternalServerError, ec ? ec.message() : "json: cannot unmarshal a non-object into the SAML login");
    const auto& o = body.get_object();
    // A missing key or null gives an empty string, while a value of another type gives nothing,
    // which is then reported as an error. A missing responseXml therefore fails later, when it is
    // parsed.
    auto text = [&](const char* key) -> std::optional<std::string> {
        const auto* v = o.if_contains(key);
        if (!v || v->is_null())
            return std::string();
        if (!v->is_string())
            return std::nullopt;
        return std::string(v->get_string());
    };
    const auto inResponseTo = text("inResponseTo");
    const auto responseXml = text("responseXml");
    const auto* remember = o.if_contains("remember");
    if (!inResponseTo || !responseXml || (remember && !remember->is_bool() && !remember->is_null()))
        return err(K::InternalServerError, "json: cannot unmarshal a value of the wrong type into the SAML login");
    // A response that answers no request of ours is never accepted.
    if (inResponseTo->empty())
        return err(K::BadRequest, "The SAML login has no request id");

    std::string certificate;
    // A configured PEM wins, and the fingerprint is then not looked at.
    if (!m_idpCertPEM.empty()) {
        certificate = Saml::stripPEMArmor(m_idpCertPEM);
    } else {
        std::string fingerprint = m_idpCertSHA256Fingerprint;
        // Fingerprints are often written with colons, so "AB:CD" is read as "ABCD".
        fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), ':'), fingerprint.end());
        std::string hexError;
        const auto digest = unhex(fingerprint, hexError);
        if (!digest)
            return err(K::InternalServerError, "Can't parse SHA256 hash from config: %v", {hexError});
        auto found = Saml::getAssertionCertificate(*responseXml, *digest);
        if (found.index() == 1)
            return err(K::BadRequest, std::get<1>(found));
        certificate = std::get<0>(found);
    }
    // The metadata serves as a test that certificate and entity id fit into well-formed XML, for
    // example that the id holds no control characters, which escaping leaves in place. The
    // response itself is checked against the decoded certificate.
    const std::string metadata = Saml::createIDPMetadataXML(certificate, m_idpEntitiyID);
    for (unsigned char c : m_consumerURL)
        if (c < 0x20 || c == 0x7F)
            return err(K::InternalServerError, "Can't parse ACS URL %v", {"invalid control character in URL"});
    std::string metadataError;
    Doc meta = parseXml(metadata, metadataError);
    const auto der = decodeBase64(certificate);
    // d2i_X509 moves the pointer it is given past what it has read, so it gets one of its own.
    const unsigned char* p = der ? reinterpret_cast<const unsigned char*>(der->data()) : nullptr;
    X509* x509 = der ? d2i_X509(nullptr, &p, long(der->size())) : nullptr;
    // Past this test der is known to hold a value, as x509 is only set when the decoding worked;
    // the expectation below relies on that.
    if (!meta || !x509) {
        if (x509)
            X509_free(x509);
        return err(K::InternalServerError, "Can't parse IPD metatada %v",
                   {meta ? std::string("the signing certificate does not parse") : metadataError});
    }
    // The parsed form was only needed as a test. verifySignature loads the key again from the DER
    // bytes.
    X509_free(x509);

    Saml::Expectation expectation{m_spEntityID, m_consumerURL, m_idpEntitiyID, *der, *inResponseTo,
                                  std::chrono::system_clock::now()};
    auto checked = Saml::checkResponse(*responseXml, expectation);
    if (checked.index() == 1)
        return err(K::BadRequest, std::get<1>(checked));
    const Saml::NameId& id = std::get<0>(checked);
    if (!id.hasSubject)
        return err(K::BadRequest, "SAML assertion doesn't contain Subject");
    if (!id.hasNameId)
        return err(K::BadRequest, "SAML assertion Subject doesn't have NameID");
    // The address becomes the identity of the user, so other formats, such as persistent ids, are
    // refused, and so is a NameID without a Format.
    if (id.format != kEmailFormat)
        return err(K::BadRequest, "SAML assertion Subject NameID is not an email");
    if (id.value.empty())
        return err(K::BadRequest, "SAML Subject NameID has empty value");
    // Stored only after all checks have passed, so a failed parse leaves both members as they
    // were. A missing or null remember counts as false.
    m_emailAddress = id.value;
    m_remember = remember && remember->is_bool() && remember->get_bool();
    return std::nullopt;
}

// Only the email address and the remember flag go on to the bridge; the response XML does not
// leave this handler.
ClientIntf::Call SamlLoginHandler::CallApi(ClientIntf& bridge, const std::string& clientAddress)
{
    return bridge.SamlLogin(Format::format("{\"email\":%q,\"remember\":%t}", {m_emailAddress, m_remember}), clientAddress);
}

} // namespace Gantry

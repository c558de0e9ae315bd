#pragma once

// Byte limits of the message fields that several messages share; a limit of one message alone stays with
// that message. Peers depend on them: a writer refuses a longer field (or cuts a text for people), and a
// reader rejects the bundle.

namespace Korrin {

// Identifiers and credentials.
inline constexpr unsigned int kMaxDocumentIdLength = 100;
inline constexpr unsigned int kMaxGuidLength = 100;
inline constexpr unsigned int kMaxPasswordLength = 100;       // document and connection passwords
inline constexpr unsigned int kMaxReconnectTokenLength = 100; // issued by 503, handed back in 501
inline constexpr unsigned int kMaxProtocolLength = 100;       // a protocol version text, in 500 and 502
inline constexpr unsigned int kMaxAssetHashLength = 64;       // an asset's hash in the asset messages
inline constexpr unsigned int kMaxJSONAssetHashLength = 1000; // asset private hashes of the JSON export and import

// Names: one limit for node and attribute names; document names are cut on writing.
inline constexpr unsigned int kMaxTypeNameLength = 100; // node and document type names
inline constexpr unsigned int kMaxNodeNameLength = 128;
inline constexpr unsigned int kMaxAttributeNameLength = kMaxNodeNameLength;
inline constexpr unsigned int kMaxDocumentNameLength = 500;

// Message and error texts for people in answers, cut on writing.
inline constexpr unsigned int kMaxMessageTextLength = 1000;

// Attribute values: one limit for a value, a vector element and all elements of a vector.
inline constexpr unsigned int kMaxValueLength = 100000000;
inline constexpr unsigned int kMaxElementsLength = kMaxValueLength;
inline constexpr unsigned int kMaxVectorElements = 10000000; // elements per vector, checked by the reader only

} // namespace Korrin

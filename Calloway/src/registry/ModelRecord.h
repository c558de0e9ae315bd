#pragma once

#include "Calloway/registry/DocumentListModel.h"
#include "Calloway/registry/DocumentModel.h"

#include "accounts/TokenHash.h"
#include "accounts/User.h"

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <memory>

namespace Calloway {

class ConnectionOwner;

using RegistryClock = std::chrono::steady_clock;

// One registered model and the caller it was made for. The key fields never change while the record
// is registered; `lastAccess` is not part of any key and is refreshed in place by lookups.
template <class Model>
struct ModelRecord {
    using ModelType = Model;

    Korrin::TokenHash tokenHash;
    QByteArray remoteAddr; // empty in the registries keyed by token only
    mutable RegistryClock::time_point lastAccess;
    std::shared_ptr<Model> model; // never empty
    // The connection owner whose request made the model; the model keeps it alive. Empty for the
    // models that need no connection.
    std::weak_ptr<ConnectionOwner> owner;
    // For a canvas model: how many of the changes made through the registry's view its copy is known to
    // have heard (ModelRegistry::m_viewEdits at the model's making, or at its last flush since).
    mutable uint64_t viewEditsHeard = 0;

    const Model* modelPointer() const { return model.get(); }
    QString tokenText() const { return tokenHash.text(); }
    int userId() const { return model->actingUser().id; }
    QString docId() const { return model->docId(); }
};

using DocInfo = ModelRecord<DocumentModel>;
using DocListInfo = ModelRecord<DocumentListModel>;

namespace RegistryIndex {
struct byModel {};
struct byToken {};
struct byUserId {};
struct byIpToken {};
struct byIpTokenAndDocId {};
} // namespace RegistryIndex

namespace RegistryDetail {
namespace mi = boost::multi_index;

template <class Record>
using ModelKey = mi::const_mem_fun<Record, const typename Record::ModelType*, &Record::modelPointer>;
template <class Record>
using TokenKey = mi::const_mem_fun<Record, QString, &Record::tokenText>;
template <class Record>
using UserKey = mi::const_mem_fun<Record, int, &Record::userId>;
template <class Record>
using AddrKey = mi::member<Record, QByteArray, &Record::remoteAddr>;
} // namespace RegistryDetail

// Document models by model, token, user, (token, address) and (token, address, document id); the last
// key is unique, so one caller has one model per document.
using DocInfoRegistry = boost::multi_index_container<
    DocInfo,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::tag<RegistryIndex::byModel>,
                                           RegistryDetail::ModelKey<DocInfo>>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<RegistryIndex::byToken>,
                                               RegistryDetail::TokenKey<DocInfo>>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<RegistryIndex::byUserId>,
                                               RegistryDetail::UserKey<DocInfo>>,
        boost::multi_index::ordered_non_unique<
            boost::multi_index::tag<RegistryIndex::byIpToken>,
            boost::multi_index::composite_key<DocInfo, RegistryDetail::TokenKey<DocInfo>,
                                              RegistryDetail::AddrKey<DocInfo>>>,
        boost::multi_index::ordered_unique<
            boost::multi_index::tag<RegistryIndex::byIpTokenAndDocId>,
            boost::multi_index::composite_key<DocInfo, RegistryDetail::TokenKey<DocInfo>,
                                              RegistryDetail::AddrKey<DocInfo>,
                                              boost::multi_index::const_mem_fun<DocInfo, QString, &DocInfo::docId>>>>>;

// List models by model, token, user and (token, address); one list model per token and address.
using DocListInfoRegistry = boost::multi_index_container<
    DocListInfo,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::tag<RegistryIndex::byModel>,
                                           RegistryDetail::ModelKey<DocListInfo>>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<RegistryIndex::byToken>,
                                               RegistryDetail::TokenKey<DocListInfo>>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<RegistryIndex::byUserId>,
                                               RegistryDetail::UserKey<DocListInfo>>,
        boost::multi_index::ordered_unique<
            boost::multi_index::tag<RegistryIndex::byIpToken>,
            boost::multi_index::composite_key<DocListInfo, RegistryDetail::TokenKey<DocListInfo>,
                                              RegistryDetail::AddrKey<DocListInfo>>>>>;

} // namespace Calloway

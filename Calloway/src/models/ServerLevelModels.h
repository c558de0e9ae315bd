#pragma once

#include <QString>

#include <memory>
#include <typeindex>
#include <utility>

namespace Calloway {

class ModelHost;

// Fills the back end's factories of the server-level models: the folder tree, the connected clients and
// their state, the server configuration and the audit log, each bound to the back end.
void installServerLevelModels(ModelHost& backEnd);

// The name of an element class in the server-level models' refusals: the demangled class name.
QString serverLevelTypeName(std::type_index type);

// One use of a model, held by a continuation of the model's asynchronous work: it keeps the model alive
// and its use counter raised, so that the idle-model collection leaves the model alone until the
// continuation has run or been dropped.
template <class Model>
class ModelUse {
public:
    explicit ModelUse(Model& model) : m_model(model.shared_from_this()) { m_model->gcAddRef(); }
    ModelUse(const ModelUse& other) : m_model(other.m_model)
    {
        if (m_model)
            m_model->gcAddRef();
    }
    ModelUse(ModelUse&& other) noexcept : m_model(std::move(other.m_model)) {}
    ModelUse& operator=(const ModelUse&) = delete;
    ModelUse& operator=(ModelUse&&) = delete;
    ~ModelUse()
    {
        if (m_model)
            m_model->gcRelease();
    }

    Model* operator->() const { return m_model.get(); }
    Model& operator*() const { return *m_model; }

private:
    std::shared_ptr<Model> m_model;
};

} // namespace Calloway

// The registration of the canvas operators and the stored colour preset defaults. Registration happens
// once per process, so each case runs in a fresh process of this program.
#include "quillon/documents/SharedCanvas.h"
#include "quillon/operators/AutoPinServerDocumentOperator.h"
#include "quillon/operators/ColorPresetDefaults.h"
#include "quillon/operators/InitCanvasServerOperator.h"
#include "quillon/operators/PresentationServerDocumentOperator.h"
#include "quillon/operators/RegisterBreviaServerOperators.h"
#include "quillon/operators/ResetColorPresetsServerOperator.h"

#include "brisko/TypeRegistry.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentOperator.h"

#include "support/TraceCapture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Set only for a child process: it carries the delay and also tells the test body that it may
// register.
constexpr const char* kDelayVariable = "QUILLON_REGISTRATION_DELAY";

std::vector<Ferrow::ColorPMA> toVector(const QList<Ferrow::ColorPMA>& list)
{
    return std::vector<Ferrow::ColorPMA>(list.begin(), list.end());
}

// The operators that a new canvas document receives, by class, in attachment order.
std::vector<std::string> operatorsOfNewCanvas()
{
    // Declared before the document, so it is destroyed after it.
    const Brisko::TypeRegistry registry;
    const std::shared_ptr<Korrin::ServerDocument> document = Korrin::ServerDocument::create(registry, nullptr);
    // The type is set before the operators are read, so that those of a canvas document are
    // included.
    document->setDocumentType(Quillon::SharedCanvas::documentType());
    std::vector<std::string> names;
    for (const std::shared_ptr<Korrin::ServerDocumentOperator>& op : document->operators()) {
        // The casts turn each operator into a short name, so that one comparison covers both the
        // selection and the order. An unknown class becomes "other" and fails that comparison
        // instead of going unnoticed.
        if (std::dynamic_pointer_cast<Quillon::AutoPinServerDocumentOperator>(op))
            names.push_back("auto-pin");
        else if (std::dynamic_pointer_cast<Quillon::PresentationServerDocumentOperator>(op))
            names.push_back("presentation");
        else if (std::dynamic_pointer_cast<Quillon::InitCanvasServerOperator>(op))
            names.push_back("init-canvas");
        else if (std::dynamic_pointer_cast<Quillon::ResetColorPresetsServerOperator>(op))
            names.push_back("reset-color-presets");
        else
            names.push_back("other");
    }
    return names;
}

// Runs the child process body with the delay; true when it passed.
void expectChildPasses(const QString& delay)
{
    QProcess child;
    // The child inherits the whole environment, with only the delay added.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kDelayVariable), delay);
    child.setProcessEnvironment(environment);
    // Both output streams are merged, so that the message of a failure shows the child's complete
    // output.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same program with a filter for the one test that does the work.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OperatorRegistrationChildProcess.RegistersOnce")});
    // False after 60 seconds and also when the child could not start; there is no result to read
    // then.
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // The exit code is not enough, as a skipped test and a filter that matches nothing also end
    // with 0.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

} // namespace

// The body of the child process: registers with the delay that the environment names.
TEST(OperatorRegistrationChildProcess, RegistersOnce)
{
    const QString delayText = qEnvironmentVariable(kDelayVariable);
    // In an ordinary run of the program the variable is not set, and registering here would spoil
    // the state for other tests in the process.
    if (delayText.isEmpty())
        GTEST_SKIP();
    // Text that is no number would give 0, which counts as no delay.
    const float delay = delayText.toFloat();

    // Before the registration: nothing configured, the built-in lists in effect.
    EXPECT_TRUE(Quillon::configuredColorPresetDefaults().annotationColorPresets.isEmpty());
    EXPECT_TRUE(Quillon::configuredColorPresetDefaults().noteBackgroundColorPresets.isEmpty());
    EXPECT_EQ(toVector(Quillon::effectiveColorPresetDefaults().annotationColorPresets),
              Quillon::SharedCanvas::annotationPresetsDefaults());
    EXPECT_EQ(toVector(Quillon::effectiveColorPresetDefaults().noteBackgroundColorPresets),
              Quillon::SharedCanvas::noteBackgroundPresetsDefaults());
    // Shows that the operators found later come from the registration and not from the document
    // itself.
    EXPECT_TRUE(operatorsOfNewCanvas().empty());

    // A configured list of one colour stays one colour; the empty one falls back to the built-in list.
    Quillon::ColorPresetDefaults defaults;
    // The list of note backgrounds stays empty on purpose, to test the fallback beside a
    // configured list.
    defaults.annotationColorPresets = {Ferrow::ColorPMA(0.25f, 0.0f, 0.0f, 0.5f)};
    Quillon::registerBreviaServerOperators(delay, defaults);
    const std::vector<std::string> registered = operatorsOfNewCanvas();
    // A comparison with NaN is false, so "nan" takes the same branch as "0" and "-5"; only "0.5"
    // expects the auto-pin operator, in first place.
    if (delay > 0.0f)
        EXPECT_EQ(registered, (std::vector<std::string>{"auto-pin", "presentation", "init-canvas", "reset-color-presets"}));
    else
        EXPECT_EQ(registered, (std::vector<std::string>{"presentation", "init-canvas", "reset-color-presets"}));
    EXPECT_EQ(toVector(Quillon::configuredColorPresetDefaults().annotationColorPresets), toVector(defaults.annotationColorPresets));
    // The configured defaults keep the empty list as it was given; only the effective ones replace
    // it.
    EXPECT_TRUE(Quillon::configuredColorPresetDefaults().noteBackgroundColorPresets.isEmpty());
    EXPECT_EQ(toVector(Quillon::effectiveColorPresetDefaults().annotationColorPresets), toVector(defaults.annotationColorPresets));
    EXPECT_EQ(toVector(Quillon::effectiveColorPresetDefaults().noteBackgroundColorPresets),
              Quillon::SharedCanvas::noteBackgroundPresetsDefaults());

    // A second registration is refused and changes nothing.
    TestSupport::TraceCapture trace;
    Quillon::ColorPresetDefaults other;
    other.noteBackgroundColorPresets = {Ferrow::ColorPMA(0.0f, 0.0f, 1.0f, 1.0f), Ferrow::ColorPMA(0.0f, 1.0f, 0.0f, 1.0f)};
    // Everything differs from the first call, so that any effect would show: the delay switches
    // between positive and 0, and the list that was empty now has two colours.
    Quillon::registerBreviaServerOperators(delay > 0.0f ? 0.0f : 3.0f, other);
    EXPECT_EQ(trace.count("Quillon::registerBreviaServerOperators called more than once!"), 1);
    EXPECT_EQ(operatorsOfNewCanvas(), registered);
    EXPECT_EQ(toVector(Quillon::configuredColorPresetDefaults().annotationColorPresets), toVector(defaults.annotationColorPresets));
    EXPECT_TRUE(Quillon::configuredColorPresetDefaults().noteBackgroundColorPresets.isEmpty());
}

// The delay is passed as text, because it reaches the child through an environment variable.
class OperatorRegistration : public ::testing::TestWithParam<const char*>
{
};

TEST_P(OperatorRegistration, RegistersTheAutoPinOperatorOnlyForAPositiveDelay)
{
    expectChildPasses(QString::fromLatin1(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Delays, OperatorRegistration, ::testing::Values("0", "-5", "nan", "0.5"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "-5" and "0.5" are spelled out while "0" and "nan" stay
                             // as they are.
                             const std::string name = info.param;
                             return name == "-5" ? std::string("minus5") : name == "0.5" ? std::string("half") : name;
                         });

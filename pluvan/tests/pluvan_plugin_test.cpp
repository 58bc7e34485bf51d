// The plug-in as the POS host sees it: loaded with QPluginLoader, processing
// objects taken from "getObject", operations run against a fake molvex (a
// shell script that records its arguments and leaves the response and cheque
// files the case needs) started through a fake sudo that simply runs its
// arguments.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPluginLoader>
#include <QTextCodec>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AbstractPaymentProcessing.h"
#include "BasicPaymentProcessing.h"
#include "Session.h"
#include "test_support.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::ReadLines;
using testsupport::TempDir;
using testsupport::WriteFile;
using testsupport::WriteScript;
using Args = std::vector<std::string>;

// ---- host side: application, log capture, plug-in ----

struct LogLine {
  QString category;
  QtMsgType type;
  QString text;
};

// Guards gLog: the handler appends from whichever thread logs, while logged() and SetUp read and
// clear it from the test thread.
QMutex gLogMutex;
std::vector<LogLine> gLog;

// Installed as the Qt message handler for the whole run; it only records each message, so Qt's
// default output is replaced and tests inspect the text afterwards through logged().
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  QMutexLocker lock(&gLogMutex);
  gLog.push_back({QString::fromUtf8(context.category ? context.category : ""), type, text});
}

// Gives the run its single QCoreApplication, created before the first test and destroyed after the
// last, and routes every Qt message into gLog in between.
class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    qInstallMessageHandler(captureMessage);
  }
  void TearDown() override {
    qInstallMessageHandler(nullptr);
    app_.reset();
  }

 private:
  // QCoreApplication keeps references to argc and argv for its whole life, so they are members of
  // this object rather than locals of SetUp; name_ holds the 18 characters of the program name
  // plus the terminating zero.
  int argc_ = 1;
  char name_[19] = "pluvan_plugin_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

// Registering in a namespace-scope initializer happens before the tests run; Google Test owns and
// deletes the environment, and the pointer itself is never read.
[[maybe_unused]] ::testing::Environment* const gHost =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment);

// The loader stays loaded for the whole run, as the host keeps its plug-ins.
QPluginLoader& loader() {
  // Built on first call and never unloaded; SetUp calls load() before each test, which on a
  // library already loaded just succeeds again.
  static QPluginLoader instance(QStringLiteral(PLUVAN_PLUGIN_PATH));
  return instance;
}

// Exact, whole-text match against messages of the velora category only, so the leading spaces in
// the expected strings of the configuration tests are part of what is checked.
bool logged(const QString& text) {
  QMutexLocker lock(&gLogMutex);
  for (const LogLine& line : gLog) {
    if (line.category == QLatin1String("velora") && line.text == text) {
      return true;
    }
  }
  return false;
}

std::string str(const QString& s) { return s.toStdString(); }

// The codec name must be one Qt knows, since the codec pointer is used unchecked; the tests pass
// only KOI8-R and IBM866.
QByteArray encode(const char* codec, const QString& text) {
  return QTextCodec::codecForName(codec)->fromUnicode(text);
}

// A response file as molvex writes it: lines joined by CR LF, no line end
// after the last one.
std::string responseFile(const std::vector<QString>& lines, const char* codec = "KOI8-R") {
  // Example: {"0,OK", "x"} becomes "0,OK\r\nx" before encoding, and an empty list gives an empty
  // file.
  QString text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      text += QStringLiteral("\r\n");
    }
    text += lines[i];
  }
  return encode(codec, text).toStdString();
}

// A full 33-line answer of an approved purchase.
std::vector<QString> approvedLines() {
  std::vector<QString> lines(33);
  lines[0] = QStringLiteral("0,Одобрено");
  lines[1] = QStringLiteral("411111******1111=2512101123456789");
  lines[2] = QStringLiteral("ABCDEF");
  lines[3] = QStringLiteral("123456");
  lines[4] = QStringLiteral("  42");
  lines[5] = QStringLiteral("Visa");
  lines[6] = QStringLiteral("1");
  lines[7] = QStringLiteral("00112233");
  lines[8] = QStringLiteral("20240131235959");
  lines[9] = QStringLiteral("401234567890");
  lines[10] = QStringLiteral("A1B2C3D4E5F60718293A4B5C6D7E8F9001122334");
  lines[19] = QStringLiteral("0000002A");
  lines[20] = QStringLiteral("00008000");
  lines[25] = QStringLiteral("PAR0123456789");
  lines[26] = QStringLiteral("2");
  lines[27] = QStringLiteral("Q");
  lines[31] = QStringLiteral("LOYALTY-77");
  return lines;
}

// Type numbers as the cases use them: 1 is a sale, 2 and 3 are refunds, and 4 is a type no
// operation accepts.
PaymentProcessingRequest request(int type, qint64 amount) {
  PaymentProcessingRequest r;
  r.setType(type);
  r.setAmount(amount);
  return r;
}

// ---- the fixture: a processing folder, a fake sudo first on PATH ----

class PluvanTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary tree: vl is the processing folder where molvex lives and
  // runs, bin holds the commands placed ahead of the system ones.
  void SetUp() override {
    ASSERT_EQ(mkdir(proc_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0);
    // No privilege change in tests: sudo records what it was asked to run
    // and runs it.
    WriteScript(bin_ + "/sudo",
                "printf '%s\\n' \"$@\" > sudo.args\n"
                "exec \"$@\"\n");
    // The terminal window runs the command text after -e through the shell.
    WriteScript(bin_ + "/xterm",
                "while [ $# -gt 1 ] && [ \"$1\" != -e ]; do shift; done\n"
                "shift\nexec sh -c \"$1\"\n");
    // The original PATH is kept for TearDown and for the host-program test, which builds its own
    // environment from it; bin goes first so sudo and xterm resolve to the scripts above.
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", (bin_ + ":" + savedPath_).c_str(), 1);
    // The plug-in is pointed at this case's folder, given with a trailing slash, and at the
    // configuration file that makeProcessing writes.
    setenv("PLUVAN_TEST_PROCESSING_DIR", (proc_ + "/").c_str(), 1);
    setenv("PLUVAN_TEST_CONFIG_FILE", conf_.c_str(), 1);
    // molvex's lock in the case's folder, out of the way of any other molvex.
    ASSERT_EQ(mkdir((proc_ + "/lock").c_str(), 0755), 0);
    // The plug-in looks for molvex's lock under the LockPath named here;
    // CallWhileMolvexRunsLeavesItsFilesAlone rewrites this file to hold that lock itself.
    WriteFile(proc_ + "/pinpad.ini", "LockPath=" + proc_ + "/lock/\n");
    {
      // Cleared per test so logged() can only match messages of the current test.
      QMutexLocker lock(&gLogMutex);
      gLog.clear();
    }
    // A failed load stops the test here with Qt's reason, before any processing object is
    // requested.
    ASSERT_TRUE(loader().load()) << str(loader().errorString());
  }

  void TearDown() override {
    // A listener set by a test captures that test's locals, so it is dropped before they go out of
    // scope.
    Session::getInstance()->setProgressListener(nullptr);
    // Environment changes are process-wide and would otherwise reach the next test.
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("PLUVAN_TEST_PROCESSING_DIR");
    unsetenv("PLUVAN_TEST_CONFIG_FILE");
  }

  // A processing object made by the plug-in with this configuration file
  // content (the [main] section is the usual place of the keys).
  std::unique_ptr<AbstractPaymentProcessing> makeProcessing(const std::string& config = "") {
    // The file is written before getObject because the new object reads and logs its configuration
    // as it is made, as ConfigurationDefaultsAreLogged shows; an empty string leaves every key at
    // its default.
    WriteFile(conf_, config);
    QObject* factory = loader().instance();
    EXPECT_NE(factory, nullptr);
    AbstractPaymentProcessing* object = nullptr;
    if (factory != nullptr) {
      // A direct connection calls getObject at once on this thread; if the call fails, object
      // stays null and the caller gets an empty pointer, which the tests assert against. The
      // object has no parent, so the unique_ptr is its only owner.
      EXPECT_TRUE(QMetaObject::invokeMethod(factory, "getObject", Qt::DirectConnection,
                                            Q_RETURN_ARG(AbstractPaymentProcessing*, object)));
    }
    return std::unique_ptr<AbstractPaymentProcessing>(object);
  }

  // Installs the fake molvex. Run n records its arguments in args.n and
  // leaves e.n and p.n (when the test wrote them) as "e" and "p"; then body
  // runs.
  void installMolvex(const std::string& body = "exit 0\n", unsigned mode = 0755) {
    // count, args.n, e.n and p.n live in the folder molvex runs in. Example: on the second run
    // count goes from 1 to 2, the arguments go one per line into args.2, and e.2 and p.2, when
    // written, become e and p before body runs.
    WriteScript(proc_ + "/molvex",
                "n=$(( $(cat count 2>/dev/null || echo 0) + 1 ))\n"
                "echo $n > count\n"
                ": > args.$n\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\" >> args.$n; done\n"
                "[ -f e.$n ] && cp e.$n e\n"
                "[ -f p.$n ] && cp p.$n p\n" +
                    body);
    // Applied after writing so a test can leave molvex present but not executable, for example
    // with 0644.
    chmod((proc_ + "/molvex").c_str(), mode);
  }

  // An empty cheque writes no p file, so that run leaves no cheque.
  void answerRun(int run, const std::string& response, const std::string& cheque = "") {
    WriteFile(proc_ + "/e." + std::to_string(run), response);
    if (!cheque.empty()) {
      WriteFile(proc_ + "/p." + std::to_string(run), cheque);
    }
  }

  // No count file means molvex never started, which counts as zero runs.
  int runs() const {
    const std::string count = ReadFile(proc_ + "/count");
    return count.empty() ? 0 : std::stoi(count);
  }
  Args argsOf(int run) const { return ReadLines(proc_ + "/args." + std::to_string(run)); }

  // Forgets the runs of an earlier case in the same test.
  void freshRuns() {
    // Only runs 1 and 2 are covered, the most any case here makes; e, p and the lock folder are
    // left for the plug-in to deal with.
    for (const char* name : {"count", "args.1", "args.2", "e.1", "e.2", "p.1", "p.2"}) {
      std::remove((proc_ + "/" + name).c_str());
    }
  }

  // tmp_ must stay declared before the paths, since members are initialized in declaration order
  // and the paths are built from it.
  TempDir tmp_;
  std::string proc_ = tmp_ / "vl";
  std::string bin_ = tmp_ / "bin";
  std::string conf_ = tmp_ / "corvelvl.conf";
  std::string savedPath_;
};

// ---- plug-in object ----

TEST_F(PluvanTest, PluginMetadataAndProcessingObjectIdentity) {
  // The IID and class name are what the host matches when it picks this plug-in up.
  const QJsonObject meta = loader().metaData();
  EXPECT_EQ(meta.value(QStringLiteral("IID")).toString(), QStringLiteral("VlPaymentProcessingRegisterFactory"));
  EXPECT_EQ(meta.value(QStringLiteral("className")).toString(), QStringLiteral("VlPaymentProcessingFactory"));

  auto first = makeProcessing();
  auto second = makeProcessing();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get()) << "every getObject call makes a new object";

  // The processing object is also a QObject with no parent, so only the unique_ptr owns it.
  auto* object = dynamic_cast<QObject*>(first.get());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->parent(), nullptr);
  // qt_metacast answers for the class itself, its base and the declared interface name, and
  // returns null for any other name.
  for (const char* name : {"VlPaymentProcessing", "BasicPaymentProcessing", "CorvelPaymentProcessing/1.0"}) {
    EXPECT_NE(object->qt_metacast(name), nullptr) << name;
  }
  EXPECT_EQ(object->qt_metacast("SomethingElse"), nullptr);
  EXPECT_NE(qobject_cast<BasicPaymentProcessing*>(object), nullptr);

  // Types 0 to 4: payment is offered for 1 to 3, cancel only for 1.
  for (int type = 0; type <= 4; ++type) {
    EXPECT_EQ(first->isPaymentEnable(type), type >= 1 && type <= 3) << type;
    EXPECT_EQ(first->isCancelEnable(type), type == 1) << type;
  }
}

TEST_F(PluvanTest, DeclaresHostOptionsAndDiscountCardOnlyWhenConfigured) {
  using Set = BasicPaymentProcessing::OptionSet;
  for (bool discount : {false, true}) {
    SCOPED_TRACE(discount);
    // registerDiscountCard in [VeloLoyalty] is the only difference between the two objects.
    auto processing = makeProcessing(discount ? "[VeloLoyalty]\nregisterDiscountCard=true\n" : "");
    auto* basic = dynamic_cast<BasicPaymentProcessing*>(processing.get());
    ASSERT_NE(basic, nullptr);
    // Options 0, 4, 6, 7 and 9 are in the Processing set whatever the configuration, 1 is not, and
    // 0x80000 belongs to the PaymentProcessing set only.
    for (quint32 option : {0u, 4u, 6u, 7u, 9u}) {
      EXPECT_TRUE(basic->hasOption(Set::Processing, option)) << option;
    }
    EXPECT_FALSE(basic->hasOption(Set::Processing, 1));
    EXPECT_TRUE(basic->hasOption(Set::PaymentProcessing, 0x80000));
    EXPECT_FALSE(basic->hasOption(Set::Processing, 0x80000));
    // Option 13 follows the loyalty key.
    EXPECT_EQ(basic->hasOption(Set::Processing, 13), discount);
  }
}

TEST_F(PluvanTest, ConfigurationDefaultsAreLogged) {
  auto processing = makeProcessing();  // empty file: every key takes its default
  // Each message is logged while the object is made, so the expectations can run right after
  // makeProcessing.
  EXPECT_TRUE(logged(QStringLiteral(" используемая кодировка: koi8-r")));
  EXPECT_TRUE(logged(QStringLiteral(" диалоги на пинпаде: да")));
  EXPECT_TRUE(logged(QStringLiteral(" время ожидания ответа от пинпада: 300 сек.")));
  EXPECT_TRUE(logged(QStringLiteral(" время ожидания ответа от пинпада для сверки итогов: 300 сек.")));

  // dialogsOnPinpad, timeout and totalsTimeout are read from [main] and logged with their new
  // values.
  auto configured = makeProcessing("[main]\ndialogsOnPinpad=false\ntimeout=60\ntotalsTimeout=900\n");
  EXPECT_TRUE(logged(QStringLiteral(" диалоги на пинпаде: нет")));
  EXPECT_TRUE(logged(QStringLiteral(" время ожидания ответа от пинпада: 60 сек.")));
  EXPECT_TRUE(logged(QStringLiteral(" время ожидания ответа от пинпада для сверки итогов: 900 сек.")));
}

// ---- command lines of the operations ----

struct ArgumentCase {
  // One operation call and the exact argument list molvex must receive for it, under the given
  // configuration.
  const char* name;
  std::string config;
  std::function<PaymentProcessingAnswer(AbstractPaymentProcessing&)> operation;
  Args expected;
};

// card, merchant and rrn go into the request unchanged; the defaulted rrn leaves it empty.
PaymentProcessingRequest withDetails(PaymentProcessingRequest r, const QString& card, const QString& merchant,
                                     const QString& rrn = QString()) {
  r.setCardData(card);
  r.setMerchantId(merchant);
  r.setRrn(rrn);
  return r;
}

TEST_F(PluvanTest, OperationsRunMolvexWithTheirArgumentLists) {
  // Fifty characters: thirty D then twenty more. Only the first forty, thirty D and 0123456789, go
  // after /L= when the loyalty option is on.
  const QString discount = QStringLiteral("D").repeated(30) + QStringLiteral("0123456789ABCDEFGHIJ");
  const std::string loyalty = "[VeloLoyalty]\nregisterDiscountCard=true\n";
  auto sale = [](qint64 amount) { return request(1, amount); };
  auto refund = [](int type, qint64 amount, const char* rrn, const char* merchant) {
    PaymentProcessingRequest r = request(type, amount);
    r.setRrn(QString::fromLatin1(rrn));
    r.setMerchantId(QString::fromLatin1(merchant));
    return r;
  };
  auto discountSale = [&] {
    PaymentProcessingRequest r = withDetails(sale(100), QStringLiteral("4111=2512"), QStringLiteral("2"));
    r.setDiscountCard(discount);
    r.setBonus(15);
    return r;
  };
  auto cashAdvance = [](qint64 amount, qint64 cash, const QString& card, const QString& merchant) {
    PaymentProcessingRequest r = withDetails(request(1, amount), card, merchant);
    r.setCashAdvance(cash);
    return r;
  };
  auto certificate = [](int type) {
    PaymentProcessingRequest r = request(type, 700);
    r.setBasketId(QStringLiteral("BASKET-1"));
    r.setRrn(QStringLiteral("555444333222"));
    r.setMerchantId(QStringLiteral("3"));
    return r;
  };
  auto cancelRequest = [](const char* merchant, bool refundFlag) {
    PaymentProcessingRequest r = request(1, 500);
    r.setRrn(QStringLiteral("111222333444"));
    r.setMerchantId(QString::fromLatin1(merchant));
    r.setRefund(refundFlag);
    return r;
  };

  // Patterns the cases pin: a sale is 1, amount, 0, then card data if any; a non-empty merchant
  // adds /d= last; refunds of type 2 and 3 both run 3 with the RRN; a cancel with neither merchant
  // nor refund flag runs 13 and the amount, otherwise 3 with QSELECT and the RRN; cash after /a=
  // is padded to twelve digits, 10000 giving 000000010000, while fifteen digits stay as they are.
  const std::vector<ArgumentCase> cases = {
      {"plain sale", "", [&](auto& p) { return p.payment(sale(12345)); }, {"1", "12345", "0"}},
      {"sale with card data and merchant", "",
       [&](auto& p) { return p.payment(withDetails(sale(100), QStringLiteral("4111=2512"), QStringLiteral("7"))); },
       {"1", "100", "0", "4111=2512", "/d=7"}},
      {"discount card with the loyalty option", loyalty, [&](auto& p) { return p.payment(discountSale()); },
       {"1", "100", "0", "4111=2512", "/L=" + str(discount.left(40)), "/B=15", "/d=2"}},
      {"discount card without the loyalty option", "", [&](auto& p) { return p.payment(discountSale()); },
       {"1", "100", "0", "4111=2512", "/d=2"}},
      {"refund type 2", "", [&](auto& p) { return p.payment(refund(2, 1000, "123456789012", "2")); },
       {"3", "1000", "0", "0", "123456789012", "/d=2"}},
      {"refund type 3 without merchant", "", [&](auto& p) { return p.payment(refund(3, 1000, "123456789012", "")); },
       {"3", "1000", "0", "0", "123456789012"}},
      {"cancel of a sale", "", [&](auto& p) { return p.cancel(cancelRequest("", false)); }, {"13", "500"}},
      {"cancel with merchant", "", [&](auto& p) { return p.cancel(cancelRequest("4", false)); },
       {"3", "500", "0", "QSELECT", "111222333444", "/d=4"}},
      {"cancel of a refund", "", [&](auto& p) { return p.cancel(cancelRequest("", true)); },
       {"3", "500", "0", "QSELECT", "111222333444"}},
      {"cancel by biometry", "", [&](auto& p) { return p.cancelByBiometry(cancelRequest("", false)); },
       {"13", "500"}},
      {"biometric sale", "",
       [&](auto& p) {
         return p.paymentByBiometry(withDetails(sale(700), QStringLiteral("4111=2512"), QStringLiteral("1")));
       },
       {"39", "700", "0", "4111=2512", "/d=1"}},
      {"biometric refund runs an ordinary refund", "",
       [&](auto& p) { return p.paymentByBiometry(refund(2, 300, "999888777666", "")); },
       {"3", "300", "0", "0", "999888777666"}},
      {"certificate sale", "", [&](auto& p) { return p.paymentByElectronicCertificate(certificate(1)); },
       {"88", "700", "/a=700", "/b=BASKET-1", "/d=3"}},
      {"certificate refund type 3", "", [&](auto& p) { return p.paymentByElectronicCertificate(certificate(3)); },
       {"89", "700", "0", "0", "555444333222", "/a=700", "/b=BASKET-1", "/d=3"}},
      {"cash advance", "",
       [&](auto& p) { return p.paymentWithCashAdvance(cashAdvance(50000, 10000, QString(), QString())); },
       {"61", "50000", "/a=000000010000"}},
      {"cash advance with card data and merchant", "",
       [&](auto& p) {
         return p.paymentWithCashAdvance(
             cashAdvance(50000, 123456789012345, QStringLiteral("4111=2512"), QStringLiteral("5")));
       },
       {"61", "50000", "0", "4111=2512", "/a=123456789012345", "/d=5"}},
      {"totals", "", [&](auto& p) { return p.checkTotals(2); }, {"7", "2", "0"}},
      {"full report", "", [&](auto& p) { return p.printReport(); }, {"9", "1"}},
      {"short report", "", [&](auto& p) { return p.printShortReport(); }, {"9", "0"}},
      {"card reading", "", [&](auto& p) { return p.readCardTrack2(); }, {"20"}},
      {"discount card reading", "", [&](auto& p) { return p.discountCard(); }, {"20"}},
      {"hashed card number", "", [&](auto& p) { return p.getHashedCardNumber(); }, {"20"}},
      {"payment account reference", "", [&](auto& p) { return p.getPar(); }, {"20"}},
      {"card request cancel", "",
       [&](auto& p) {
         p.cancelCardRequest();
         return PaymentProcessingAnswer();
       },
       {"31"}},
  };

  // One molvex serves every case; freshRuns resets its counter, so each case's run is run 1.
  installMolvex();
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    freshRuns();
    // Every case is answered with an approval, so any second run would show up as runs() of 2.
    answerRun(1, responseFile(approvedLines()));
    auto processing = makeProcessing(c.config);
    ASSERT_TRUE(processing);
    // The answer is not checked here, only the command lines.
    c.operation(*processing);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(argsOf(1), c.expected);
    // molvex itself is started by sudo (no shell in between), with its
    // dialogues on the PIN pad.
    Args sudoArgs{"./molvex"};
    sudoArgs.insert(sudoArgs.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(ReadLines(proc_ + "/sudo.args"), sudoArgs);
  }
}

TEST_F(PluvanTest, OperationsThatRunNothingAnswerAtOnce) {
  // Operations the plug-in turns down itself: each returns an Error answer without a cheque and
  // starts no molvex; the last three carry no message id or text.
  struct Case {
    const char* name;
    std::function<PaymentProcessingAnswer(AbstractPaymentProcessing&)> operation;
    const char* id;
    const char* text;
  };
  auto withCash = [](int type) {
    PaymentProcessingRequest r = request(type, 700);
    r.setCashAdvance(1);
    return r;
  };
  const std::vector<Case> cases = {
      {"biometric sale with cash advance", [&](auto& p) { return p.paymentByBiometry(withCash(1)); },
       "vlPaymentProcessingNotSupportedCashAdvanceWithPaymentByBiometry",
       "Процессинг не поддерживает выдачу наличных\nсовместно с оплатой по биометрии"},
      {"certificate sale with cash advance", [&](auto& p) { return p.paymentByElectronicCertificate(withCash(1)); },
       "vlPaymentProcessingNotSupportedCashAdvanceWithPaymentByElectronicCertificate",
       "Процессинг не поддерживает выдачу наличных\nсовместно с оплатой по Электронному Сертификату НСПК"},
      {"copy of a cheque", [&](auto& p) { return p.printCopy(request(1, 700)); }, "vlPaymentProcessingNotSupported",
       "Не поддерживается"},
      {"payment of an unknown type", [&](auto& p) { return p.payment(request(4, 700)); }, "", ""},
      {"certificate of type 2", [&](auto& p) { return p.paymentByElectronicCertificate(request(2, 700)); }, "", ""},
      {"cash advance refund", [&](auto& p) { return p.paymentWithCashAdvance(withCash(2)); }, "", ""},
  };
  // molvex is installed so a run, had one happened, would be counted by runs().
  installMolvex();
  auto processing = makeProcessing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PaymentProcessingAnswer answer = c.operation(*processing);
    EXPECT_EQ(runs(), 0);
    EXPECT_EQ(answer.resultKind(), PaymentProcessingAnswer::Error);
    EXPECT_EQ(str(answer.message().id()), c.id);
    EXPECT_EQ(str(answer.message().defaultText()), c.text);
    EXPECT_TRUE(answer.cheques().isEmpty());
  }
}

// ---- the response file ----

TEST_F(PluvanTest, FullResponseFillsTheAnswer) {
  // Card reading is used so the answer holds a single cheque, whatever the copy limit.
  installMolvex();
  // The cheque file is KOI8-R like the response, the default codec.
  answerRun(1, responseFile(approvedLines()), encode("KOI8-R", QStringLiteral("ЧЕК\r\nИТОГ 1.00\r\n")).toStdString());
  auto processing = makeProcessing();
  const PaymentProcessingAnswer a = processing->readCardTrack2();

  EXPECT_EQ(a.resultCode(), 0);
  EXPECT_EQ(a.resultKind(), PaymentProcessingAnswer::Success);
  EXPECT_EQ(a.message().ui(), QStringLiteral("Одобрено"));
  EXPECT_TRUE(a.message().id().isEmpty());
  EXPECT_EQ(str(a.cardNumber()), "411111******1111=2512101123456789");
  EXPECT_EQ(str(a.derivedCardNumber()), "0010112345678");
  EXPECT_EQ(str(a.authCode()), "123456");
  EXPECT_EQ(str(a.cardTypeName()), "Visa");
  EXPECT_TRUE(a.isOwnCard());
  EXPECT_EQ(str(a.terminalId()), "00112233");
  EXPECT_EQ(str(a.rrn()), "401234567890");
  EXPECT_EQ(str(a.cardHash()), "A1B2C3D4E5F60718293A4B5C6D7E8F9001122334");
  EXPECT_EQ(str(a.paymentAccountReference()), "PAR0123456789");
  EXPECT_EQ(a.entryKind(), 2);
  EXPECT_EQ(str(a.details()), R"({"cardEntryMode":"Q","operationFlags":"00008000"})");
  EXPECT_EQ(a.extraTexts(), QStringList{QStringLiteral("LOYALTY-77")});
  ASSERT_EQ(a.cheques().size(), 1) << "card reading gets no second copy";
  EXPECT_EQ(a.cheques().first(), QStringLiteral("ЧЕК\r\nИТОГ 1.00\r\n"));
  // The log line joins the code, molvex's text and a description of the result.
  EXPECT_TRUE(logged(QStringLiteral("Код статуса: 0; Описание: Одобрено; Выполнено успешно")));
}

// Six lines are the least the plug-in accepts; five are a parse error in
// UnreadableResponsesAreErrors. Lines it does not get read as empty, which gives no own card,
// entry kind 1 and empty details values.
TEST_F(PluvanTest, SixLineResponseLeavesTheLaterValuesEmpty) {
  installMolvex();
  answerRun(1, responseFile({QStringLiteral("0,Одобрено"), QStringLiteral("4111"), QString(), QStringLiteral("A1"),
                             QString(), QStringLiteral("MIR")}));
  auto processing = makeProcessing();
  const PaymentProcessingAnswer a = processing->readCardTrack2();
  EXPECT_EQ(a.resultKind(), PaymentProcessingAnswer::Success);
  EXPECT_EQ(str(a.cardTypeName()), "MIR");
  EXPECT_FALSE(a.isOwnCard());
  EXPECT_TRUE(a.rrn().isEmpty());
  EXPECT_TRUE(a.paymentAccountReference().isEmpty());
  EXPECT_TRUE(a.derivedCardNumber().isEmpty());
  EXPECT_EQ(a.entryKind(), 1);
  EXPECT_TRUE(a.extraTexts().isEmpty());
  EXPECT_EQ(str(a.details()), R"({"cardEntryMode":"","operationFlags":""})");
}

TEST_F(PluvanTest, CardValuesDerivedFromTheirLines) {
  struct Case {
    const char* cardNumber;
    const char* derived;
    const char* ownCard;
    bool own;
    const char* entryMode;
    int entryKind;
  };
  // Derived number: nothing when the part after the equals sign has five characters, when the card
  // number has three parts, or when it has no equals sign. Own card: 1 and 01 count, 1x, 2 and
  // empty do not. Entry mode: P gives 3, Q gives 2, anything else, QQ and empty included, gives 1.
  const std::vector<Case> cases = {
      {"4111=12345", "", "0", false, "P", 3},          // data of 5 characters: nothing derived
      {"4111=123456", "0000000000005", "01", true, "Q", 2},
      {"4111=1234567890123456789012", "56789012345678901", "1x", false, "QQ", 1},  // longer than 13: not cut
      {"4111=1234=5678", "", "2", false, "C", 1},     // three parts
      {"4111123456", "", "", false, "", 1},
  };
  installMolvex();
  // The same object is reused across cases; freshRuns lets each response be run 1's.
  auto processing = makeProcessing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cardNumber);
    freshRuns();
    std::vector<QString> lines = approvedLines();
    lines[1] = QString::fromLatin1(c.cardNumber);
    lines[6] = QString::fromLatin1(c.ownCard);
    lines[27] = QString::fromLatin1(c.entryMode);
    answerRun(1, responseFile(lines));
    const PaymentProcessingAnswer a = processing->readCardTrack2();
    EXPECT_EQ(str(a.derivedCardNumber()), c.derived);
    EXPECT_EQ(a.isOwnCard(), c.own);
    EXPECT_EQ(a.entryKind(), c.entryKind);
  }
}

TEST_F(PluvanTest, ResultCodesGiveTheirKindMessageAndCheque) {
  struct Case {
    const char* firstLine;
    int code;
    int kind;
    const char* id;
    const char* text;
    bool cheque;
  };
  // Kinds as the cases give them: 0 success, 1 a refusal, 4 a card hash request, 8 remove the
  // card, 12 for 99 and 11 for 2002. Codes 4321, 4353, 4414, 4455 and 4457 drop the cheque; 4321,
  // 4414, 4455 and 4457 put their own message in place of molvex's text. 4405 keeps molvex's text,
  // taking the generic operation error only when that text is empty; a line without a comma gets
  // it too.
  const std::vector<Case> cases = {
      {"0,Одобрено", 0, 0, "", "Одобрено", true},
      {"99,Сбой", 99, 12, "", "Сбой", true},
      {"2002,Прервано", 2002, 11, "", "Прервано", true},
      {"4321,x", 4321, 8, "vlPaymentProcessingRemoveCard", "Извлеките карту из пин-пада", false},
      {"4353,Нужен хэш", 4353, 4, "", "Нужен хэш", false},
      {"4414,Отказ", 4414, 1, "vlPaymentProcessingCancelCard", "Операция отклонена картой", false},
      {"4455,x", 4455, 1, "vlPaymentProcessingTryAgainWithCorrectPinCode",
       "Повторите операцию с корректным вводом ПИН-кода", false},
      {"4457,x", 4457, 1, "vlPaymentProcessingChooseAnotherCard", "Выберите другую карту или измените способ оплаты",
       false},
      {"4405,Операция отклонена", 4405, 1, "", "Операция отклонена", true},
      {"4405,", 4405, 1, "vlPaymentProcessingOperationError", "Ошибка при выполнении операции", true},
      {"99", 99, 12, "vlPaymentProcessingOperationError", "Ошибка при выполнении операции", true},
      {" 0 ,Одобрено, с запятой", 0, 0, "", "Одобрено, с запятой", true},
  };
  // molvex exits with 99 when the operation failed; the response file still counts.
  installMolvex("exit 99\n");
  auto processing = makeProcessing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    freshRuns();
    std::vector<QString> lines = approvedLines();
    // fromUtf8 because the case strings are UTF-8 literals; responseFile then encodes the line in
    // KOI8-R. The last case shows spaces around the code are ignored and text after the first
    // comma is kept whole, commas included.
    lines[0] = QString::fromUtf8(c.firstLine);
    answerRun(1, responseFile(lines), "SLIP\r\n");
    const PaymentProcessingAnswer a = processing->readCardTrack2();
    EXPECT_EQ(a.resultCode(), c.code);
    EXPECT_EQ(a.resultKind(), c.kind);
    EXPECT_EQ(str(a.message().id()), c.id);
    EXPECT_EQ(str(a.message().ui()), c.text);
    EXPECT_EQ(a.cheques().size(), c.cheque ? 1 : 0);
    // The card fields are filled exactly when the cheque is kept, so the derived number's presence
    // follows the cheque.
    EXPECT_EQ(a.derivedCardNumber().isEmpty(), !c.cheque);
  }
  // A non-zero exit is logged with its code and stderr, yet the answers above still came from the
  // response file.
  EXPECT_TRUE(logged(QStringLiteral("Команда завершена с кодом ошибки (99), stderror: ''")));
}

TEST_F(PluvanTest, UnreadableResponsesAreErrors) {
  struct Case {
    const char* name;
    bool writeResponse;
    std::string response;
    const char* id;
    const char* text;
  };
  // No file is a read error; an empty file or fewer than six lines a parse error; a code that is
  // not a whole integer before the comma a code error. None of them returns the cheque written
  // alongside.
  const std::vector<Case> cases = {
      {"no response file", false, "", "vlPaymentProcessingStatusReadError", "Ошибка чтения файла статуса операции"},
      {"five lines", true, "0,OK\r\n1\r\n2\r\n3\r\n4", "vlPaymentProcessingStatusParseError",
       "Ошибка разбора файла статуса"},
      {"empty file", true, "", "vlPaymentProcessingStatusParseError", "Ошибка разбора файла статуса"},
      {"code not a number", true, "abc,x\r\n\r\n\r\n\r\n\r\n", "vlPaymentProcessingStatusCodeGetError",
       "Ошибка получения кода статуса"},
      {"code with trailing junk", true, "12ab,x\r\n\r\n\r\n\r\n\r\n", "vlPaymentProcessingStatusCodeGetError",
       "Ошибка получения кода статуса"},
  };
  installMolvex();
  auto processing = makeProcessing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshRuns();
    if (c.writeResponse) {
      answerRun(1, c.response, "SLIP");
    }
    // The cheque is written for each case, so its absence in the answer means it was dropped, not
    // missing.
    const PaymentProcessingAnswer a = processing->payment(request(1, 100));
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(a.resultKind(), PaymentProcessingAnswer::Error);
    EXPECT_EQ(str(a.message().id()), c.id);
    EXPECT_EQ(str(a.message().ui()), c.text);
    EXPECT_TRUE(a.cheques().isEmpty());
  }
}

TEST_F(PluvanTest, StaleFilesOfAnEarlierRunAreNeverRead) {
  // molvex dies before writing anything: the e, p and abort files of the
  // earlier run must be gone, not taken for this run's answer.
  installMolvex();
  // Left by an earlier run in the same folder; the plug-in must delete all four before starting
  // molvex, whose body here writes nothing.
  WriteFile(proc_ + "/e", responseFile(approvedLines()));
  WriteFile(proc_ + "/p", "OLD SLIP");
  WriteFile(proc_ + "/POLLING.OFF", "ABORT");
  WriteFile(proc_ + "/POLLING.OK", "ABORT");
  auto processing = makeProcessing();
  const PaymentProcessingAnswer a = processing->payment(request(1, 100));
  // Without e, this run has nothing to read.
  EXPECT_EQ(str(a.message().id()), "vlPaymentProcessingStatusReadError");
  EXPECT_TRUE(a.cheques().isEmpty());
  EXPECT_FALSE(FileExists(proc_ + "/POLLING.OFF"));
  EXPECT_FALSE(FileExists(proc_ + "/POLLING.OK"));
}

TEST_F(PluvanTest, AnswerThatCouldNotBeRemovedIsNotTakenForThisRuns) {
  // The POS user may not remove the earlier run's approval (a folder that
  // only root writes in), and this run's molvex ends before it writes one
  // (sudo refused it, or it died): the old approval is not this sale's.
  installMolvex();
  WriteFile(proc_ + "/e", responseFile(approvedLines()));
  // Makes the plug-in leave e and p in place when it tries to remove them, the way a folder the
  // user cannot write in would.
  setenv("PLUVAN_TEST_KEEP_FILES", "e,p", 1);
  auto processing = makeProcessing();
  const PaymentProcessingAnswer a = processing->payment(request(1, 100));
  unsetenv("PLUVAN_TEST_KEEP_FILES");
  // molvex did run, but wrote no answer of its own, so the old approval left in e must not count.
  EXPECT_EQ(runs(), 1);
  EXPECT_NE(a.resultKind(), PaymentProcessingAnswer::Success);
  EXPECT_EQ(str(a.message().id()), "vlPaymentProcessingStatusReadError");
  // A run that does write its answer over the kept file is read as usual.
  setenv("PLUVAN_TEST_KEEP_FILES", "e,p", 1);
  // Run 2's molvex copies e.2 over e, so this time the file under e is the run's own.
  answerRun(2, responseFile(approvedLines()), "NEW SLIP");
  const PaymentProcessingAnswer b = processing->payment(request(1, 100));
  unsetenv("PLUVAN_TEST_KEEP_FILES");
  EXPECT_EQ(b.resultKind(), PaymentProcessingAnswer::Success);
}

// ---- text codecs ----

TEST_F(PluvanTest, TextsAreDecodedWithTheConfiguredCodec) {
  struct Case {
    const char* name;
    std::string config;
    const char* fileCodec;
    const char* log;
  };
  // Each case writes response and cheque in the codec the plug-in should end up using: KOI8-R by
  // default, IBM866 when named, and IBM866 again when the name is unknown, with a log line naming
  // the bad value.
  const std::vector<Case> cases = {
      {"default KOI8-R", "", "KOI8-R", " используемая кодировка: koi8-r"},
      {"configured cp866", "[main]\nencoding=ibm866\n", "IBM866", " используемая кодировка: ibm866"},
      {"unknown codec falls back to cp866", "[main]\nencoding=no-such-codec\n", "IBM866",
       "Не удалось получить кодировку 'no-such-codec'. Будет использована кодировка по умолчанию(ibm866)"},
  };
  installMolvex();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshRuns();
    std::vector<QString> lines = approvedLines();
    // Non-ASCII text in the card type shows that lines other than the first are decoded with the
    // same codec.
    lines[5] = QStringLiteral("МИР Классик");
    answerRun(1, responseFile(lines, c.fileCodec), encode(c.fileCodec, QStringLiteral("Сумма: 1.00 руб.")).toStdString());
    auto processing = makeProcessing(c.config);
    // The codec choice is logged as the object is made.
    EXPECT_TRUE(logged(QString::fromUtf8(c.log)));
    const PaymentProcessingAnswer a = processing->readCardTrack2();
    EXPECT_EQ(a.message().ui(), QStringLiteral("Одобрено"));
    EXPECT_EQ(a.cardTypeName(), QStringLiteral("МИР Классик"));
    ASSERT_EQ(a.cheques().size(), 1);
    EXPECT_EQ(a.cheques().first(), QStringLiteral("Сумма: 1.00 руб."));
  }
}

// ---- payment rules ----

TEST_F(PluvanTest, SecondChequeCopyFollowsTheLimit) {
  struct Case {
    const char* config;
    qint64 amount;
    bool chequeFile;
    int cheques;
  };
  // A second copy is added when the amount reaches the limit: 50000 under 100000 gives one, 100000
  // and 150000 give two. A limit of 0 or below gives two for any amount. With no cheque file there
  // is nothing to copy.
  const std::vector<Case> cases = {
      {"[main]\nlimit=100000\n", 50000, true, 1},
      {"[main]\nlimit=100000\n", 100000, true, 2},
      {"[main]\nlimit=100000\n", 150000, true, 2},
      {"[main]\nlimit=0\n", 1, true, 2},
      {"[main]\nlimit=-5\n", 1, true, 2},
      {"", 1, false, 0},
  };
  installMolvex();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config) + " amount " + std::to_string(c.amount));
    freshRuns();
    // An empty cheque string means no p file for this run.
    answerRun(1, responseFile(approvedLines()), c.chequeFile ? "CHEQUE TEXT\r\n" : "");
    auto processing = makeProcessing(c.config);
    const PaymentProcessingAnswer a = processing->payment(request(1, c.amount));
    ASSERT_EQ(a.cheques().size(), c.cheques);
    for (const QString& cheque : a.cheques()) {
      EXPECT_EQ(cheque, QStringLiteral("CHEQUE TEXT\r\n"));
    }
  }
}

TEST_F(PluvanTest, CardHashRequestRerunsTheSaleWithTheHash) {
  installMolvex();
  std::vector<QString> first = approvedLines();
  first[0] = QStringLiteral("4353,Нужен хэш");
  first[10] = QStringLiteral("HASH0123456789");
  answerRun(1, responseFile(first), "NOT THIS ONE");
  answerRun(2, responseFile(approvedLines()), "SECOND RUN SLIP");
  auto processing = makeProcessing();

  PaymentProcessingRequest sale = withDetails(request(1, 2500), QStringLiteral("4111=2512"), QStringLiteral("9"));
  const PaymentProcessingAnswer a = processing->payment(sale);
  ASSERT_EQ(runs(), 2);
  // The rerun keeps type, amount and merchant and puts the hash where the card data was.
  EXPECT_EQ(argsOf(1), (Args{"1", "2500", "0", "4111=2512", "/d=9"}));
  EXPECT_EQ(argsOf(2), (Args{"1", "2500", "0", "HASH0123456789", "/d=9"}));
  EXPECT_EQ(a.resultKind(), PaymentProcessingAnswer::Success);
  // The answer and both copies come from run 2 alone.
  EXPECT_EQ(a.cheques(), (QStringList{QStringLiteral("SECOND RUN SLIP"), QStringLiteral("SECOND RUN SLIP")}));

  // Only a sale with card data from the cash desk is run again: anything
  // else run as "1" would charge the customer for what they did not ask.
  struct Case {
    const char* name;
    std::function<PaymentProcessingAnswer(AbstractPaymentProcessing&, PaymentProcessingRequest)> operation;
    PaymentProcessingRequest request;
  };
  // Card data and an RRN are given so only the operation decides; the merchant is left empty.
  auto withCard = [](int type) {
    return withDetails(request(type, 2500), QStringLiteral("4111=2512"), QString(), QStringLiteral("123456789012"));
  };
  PaymentProcessingRequest cashAdvance = withCard(1);
  cashAdvance.setCashAdvance(1000);
  // Each case gets the 4353 answer back as RetryWithCardHash with no cheque, and molvex is not run
  // a second time.
  const std::vector<Case> cases = {
      {"sale without card data", [](auto& p, auto r) { return p.payment(r); }, request(1, 2500)},
      {"refund type 2", [](auto& p, auto r) { return p.payment(r); }, withCard(2)},
      {"refund type 3", [](auto& p, auto r) { return p.payment(r); }, withCard(3)},
      {"cash advance", [](auto& p, auto r) { return p.paymentWithCashAdvance(r); }, cashAdvance},
      {"biometric sale", [](auto& p, auto r) { return p.paymentByBiometry(r); }, withCard(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshRuns();
    answerRun(1, responseFile(first), "SLIP");
    answerRun(2, responseFile(approvedLines()), "SECOND RUN SLIP");
    const PaymentProcessingAnswer b = c.operation(*processing, c.request);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(b.resultCode(), 4353);
    EXPECT_EQ(b.resultKind(), PaymentProcessingAnswer::RetryWithCardHash);
    EXPECT_TRUE(b.cheques().isEmpty());
  }
}

// Types 1 and 3 are the certificate sale and refund.
TEST_F(PluvanTest, CertificatePaymentsAddTheBasketToTheDetails) {
  installMolvex();
  auto processing = makeProcessing();
  for (int type : {1, 3}) {
    SCOPED_TRACE(type);
    freshRuns();
    answerRun(1, responseFile(approvedLines()));
    PaymentProcessingRequest r = request(type, 700);
    // Quotes in the basket id check that it is escaped into the JSON details and reads back
    // unchanged.
    r.setBasketId(QStringLiteral("basket \"7\""));
    const PaymentProcessingAnswer a = processing->paymentByElectronicCertificate(r);
    // The basket is added to the values taken from the response, not in place of them.
    const QJsonObject details = QJsonDocument::fromJson(a.details().toUtf8()).object();
    EXPECT_EQ(details.value(QStringLiteral("ecBasketId")).toString(), QStringLiteral("basket \"7\""));
    EXPECT_EQ(details.value(QStringLiteral("cardEntryMode")).toString(), QStringLiteral("Q"));
    EXPECT_EQ(details.value(QStringLiteral("operationFlags")).toString(), QStringLiteral("00008000"));
  }
}

// ---- running molvex ----

TEST_F(PluvanTest, ProgramThatCannotBeRunIsReportedWithItsPath) {
  struct Case {
    const char* name;
    bool install;
    unsigned mode;
    const char* id;
    const char* text;
  };
  // A missing file and a file without execute permission give different message ids; both carry
  // the full molvex path as their argument.
  const std::vector<Case> cases = {
      {"missing", false, 0, "vlPaymentProcessingExecutableNotFound", "Не найден исполняемый файл '%1'"},
      {"not executable", true, 0644, "vlPaymentProcessingWrongFilePermissions",
       "Файл '%1' не имеет прав на исполнение"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no molvex file; only the second puts one back, with mode 0644.
    std::remove((proc_ + "/molvex").c_str());
    if (c.install) {
      installMolvex("exit 0\n", c.mode);
    }
    auto processing = makeProcessing();
    const PaymentProcessingAnswer a = processing->payment(request(1, 100));
    EXPECT_EQ(a.resultKind(), PaymentProcessingAnswer::Error);
    EXPECT_EQ(str(a.message().id()), c.id);
    EXPECT_EQ(str(a.message().defaultText()), c.text);
    EXPECT_EQ(a.message().args(), QStringList{QString::fromStdString(proc_ + "/molvex")});
    EXPECT_EQ(runs(), 0);
    // sudo.args would exist had sudo been started even once.
    EXPECT_FALSE(FileExists(proc_ + "/sudo.args")) << "nothing may be started";
  }
}

TEST_F(PluvanTest, TimeLimitEndsMolvex) {
  struct Case {
    const char* name;
    std::string config;
    bool totals;
    const char* molvex;
  };
  // Each case limits the run to 1 s while molvex sleeps 30 s; a negative totals time-out falls
  // back to the operation's 1 s.
  const std::vector<Case> cases = {
      {"operation time-out", "[main]\ntimeout=1\n", false, "exec sleep 30\n"},
      {"totals time-out", "[main]\ntimeout=300\ntotalsTimeout=1\n", true, "exec sleep 30\n"},
      {"negative totals time-out takes the operation's", "[main]\ntimeout=1\ntotalsTimeout=-1\n", true,
       "exec sleep 30\n"},
      // The ignored signal stays ignored across exec: only a kill ends it.
      {"program that ignores the request to stop", "[main]\ntimeout=1\n", false, "trap '' TERM\nexec sleep 30\n"},
      // A process molvex started, deaf to the request, would outlive the run
      // and write into the folder of the next one.
      {"child that ignores the request to stop", "[main]\ntimeout=1\n", false,
       "(trap '' TERM; sleep 4; echo late > late) &\nexec sleep 30\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshRuns();
    installMolvex(c.molvex);
    answerRun(1, responseFile(approvedLines()));
    auto processing = makeProcessing(c.config);
    const auto start = std::chrono::steady_clock::now();
    const PaymentProcessingAnswer a = c.totals ? processing->checkTotals(1) : processing->payment(request(1, 100));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // 20 s is far below the 30 s sleep, so passing means the run was ended, not waited out.
    EXPECT_LT(seconds, 20) << "molvex must be ended at the time limit";
    EXPECT_EQ(a.resultKind(), PaymentProcessingAnswer::Error);
    EXPECT_EQ(str(a.message().id()), "vlPaymentProcessingTimeout");
    EXPECT_EQ(str(a.message().ui()), "Истёк таймаут выполнения команды. Процесс принудительно завершен");
    EXPECT_TRUE(a.cheques().isEmpty());
  }
  // Every process of the runs is gone by the time their answers came back.
  // The deaf child would write 4 s after its start; the run that started it
  // came back after its 1 s limit and 1 s of grace, give or take a loaded
  // machine's delays.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_FALSE(FileExists(proc_ + "/late"));
}

TEST_F(PluvanTest, CallWhileMolvexRunsLeavesItsFilesAlone) {
  // A molvex of an earlier call still holds its lock (in the folder its
  // pinpad.ini names) and has written its answer and cheque so far.
  installMolvex();
  // LockPath is quoted and followed by a comment, and another section names a different LockPath;
  // the plug-in must take the quoted folder from the lines before any section header, or it would
  // not find the held lock.
  WriteFile(proc_ + "/pinpad.ini", "ComPort=9\nLockPath=\"" + proc_ + "/lock\" ; the cash desk's\n[Other]\nLockPath=/x/\n");
  // The lock file name the plug-in checks inside that folder.
  const std::string lockFile = proc_ + "/lock/kvto-tarn-main.lock";
  WriteFile(lockFile, "");
  // O_CLOEXEC keeps the descriptor, and with it the lock, out of any process started during the
  // test.
  const int held = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // LOCK_NB makes the test fail at once rather than wait if the lock were already taken.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  WriteFile(proc_ + "/e", "0,Одобрено\r\n");
  WriteFile(proc_ + "/p", "FIRST SALE");
  WriteFile(proc_ + "/POLLING.OFF", "ABORT");

  auto processing = makeProcessing();
  const PaymentProcessingAnswer a = processing->payment(request(1, 100));
  // The plug-in sees the held lock, starts nothing and leaves e, p and the abort file of the other
  // run untouched.
  EXPECT_EQ(runs(), 0);
  EXPECT_EQ(a.resultKind(), PaymentProcessingAnswer::Error);
  EXPECT_EQ(str(a.message().id()), "vlPaymentProcessingPaymentError");
  EXPECT_EQ(ReadFile(proc_ + "/e"), "0,Одобрено\r\n");
  EXPECT_EQ(ReadFile(proc_ + "/p"), "FIRST SALE");
  EXPECT_TRUE(FileExists(proc_ + "/POLLING.OFF"));

  // Once that molvex has ended, the next call runs as usual.
  close(held);
  answerRun(1, responseFile(approvedLines()), "SECOND SALE");
  const PaymentProcessingAnswer b = processing->payment(request(1, 100));
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(b.resultKind(), PaymentProcessingAnswer::Success);
  EXPECT_EQ(b.cheques(), (QStringList{QStringLiteral("SECOND SALE"), QStringLiteral("SECOND SALE")}));
}

TEST_F(PluvanTest, TotalsWaitsForItsOwnLongerTimeOut) {
  // The operation time-out alone would end this run; the totals time-out lets it finish.
  installMolvex("sleep 1.5\n");
  answerRun(1, responseFile(approvedLines()));
  // molvex needs 1.5 s: more than timeout=1, less than totalsTimeout=10.
  auto processing = makeProcessing("[main]\ntimeout=1\ntotalsTimeout=10\n");
  const PaymentProcessingAnswer a = processing->checkTotals(1);
  EXPECT_EQ(a.resultKind(), PaymentProcessingAnswer::Success) << str(a.message().ui());
}

TEST_F(PluvanTest, ProgressIsReportedWhileMolvexRuns) {
  std::vector<int> reported;
  QMutex mutex;
  // The listener guards reported with mutex, which the checks below take too.
  Session::getInstance()->setProgressListener([&](int value) {
    QMutexLocker lock(&mutex);
    reported.push_back(value);
  });
  // 1.3 s of sleep leaves time for at least one tick after the 0 report, before the final 100.
  installMolvex("sleep 1.3\n");
  answerRun(1, responseFile(approvedLines()));
  auto processing = makeProcessing();
  processing->readCardTrack2();
  // Held so no late report can change the vector while it is checked.
  QMutexLocker lock(&mutex);
  ASSERT_GE(reported.size(), 3u);
  EXPECT_EQ(reported.front(), 0);
  EXPECT_EQ(reported[1], 1) << "each timer tick raises the counter by one";
  EXPECT_EQ(reported.back(), 100);
}

TEST_F(PluvanTest, RunThatDoesNotEndNormallyIsAPaymentError) {
  // The shell kills itself after copying e.1 to e, so an approval is on disk, yet a run that ends
  // by signal must give a payment error.
  installMolvex("kill -9 $$\n");
  answerRun(1, responseFile(approvedLines()));
  auto processing = makeProcessing();
  for (bool sudoMissing : {false, true}) {
    SCOPED_TRACE(sudoMissing ? "sudo cannot be started" : "molvex crashes");
    if (sudoMissing) {
      // PATH now names a folder without sudo, so the run cannot start at all.
      setenv("PATH", tmp_.path().c_str(), 1);
    }
    const PaymentProcessingAnswer a = processing->payment(request(1, 100));
    // Still 1: the second pass never reached molvex, so count keeps the first pass's value.
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(a.resultKind(), PaymentProcessingAnswer::Error);
    EXPECT_EQ(str(a.message().id()), "vlPaymentProcessingPaymentError");
    EXPECT_EQ(str(a.message().ui()), "Ошибка процесса оплаты");
    EXPECT_TRUE(a.cheques().isEmpty());
  }
}

TEST_F(PluvanTest, DialoguesOnTheCashDeskRunTheScriptInATerminal) {
  installMolvex();
  // In this mode the plug-in starts this script in a terminal rather than molvex directly; the
  // script hands its arguments on to molvex.
  WriteScript(proc_ + "/vl_call.sh", "exec ./molvex \"$@\"\n");
  auto processing = makeProcessing("[main]\ndialogsOnPinpad=false\n");

  answerRun(1, responseFile(approvedLines()));
  const PaymentProcessingAnswer a = processing->payment(request(1, 12345));
  EXPECT_EQ(a.resultKind(), PaymentProcessingAnswer::Success);
  // sudo runs xterm with fixed font and window options, and the whole command after -e is one
  // string that the xterm script runs through sh.
  EXPECT_EQ(ReadLines(proc_ + "/sudo.args"),
            (Args{"xterm", "-fa", "'Monospace'", "-fs", "14", "-maximized", "-e", "./vl_call.sh 1 12345 0"}));
  EXPECT_EQ(argsOf(1), (Args{"1", "12345", "0"}));

  // Request data reaches the terminal's shell as one quoted word each: it is
  // handed to molvex unchanged and never runs as a command.
  freshRuns();
  answerRun(1, responseFile(approvedLines()));
  // A card value holding shell syntax: a separator, quotes and command substitution.
  const std::string card = "4111=2512; touch injected 'x' $(touch injected2)";
  processing->payment(withDetails(request(1, 100), QString::fromStdString(card), QStringLiteral("1")));
  // The card arrives as one argument, character for character.
  EXPECT_EQ(argsOf(1), (Args{"1", "100", "0", card, "/d=1"}));
  EXPECT_FALSE(FileExists(proc_ + "/injected"));
  EXPECT_FALSE(FileExists(proc_ + "/injected2"));
}

TEST_F(PluvanTest, MissingScriptForTerminalDialoguesIsReported) {
  // vl_call.sh is never written, so the error names its path and nothing runs.
  installMolvex();
  auto processing = makeProcessing("[main]\ndialogsOnPinpad=false\n");
  const PaymentProcessingAnswer a = processing->payment(request(1, 100));
  EXPECT_EQ(str(a.message().id()), "vlPaymentProcessingExecutableNotFound");
  EXPECT_EQ(a.message().args(), QStringList{QString::fromStdString(proc_ + "/vl_call.sh")});
  EXPECT_EQ(runs(), 0);
}

// ---- interruption ----

TEST_F(PluvanTest, InterruptionAcknowledgedByMolvex) {
  // molvex takes the abort request by renaming the file, then answers.
  installMolvex(
      "i=0\n"
      "while [ ! -f POLLING.OFF ] && [ $i -lt 200 ]; do sleep 0.02; i=$((i+1)); done\n"
      "mv POLLING.OFF POLLING.OK\n"
      "printf '2000,Прервано\\r\\n\\r\\n\\r\\n\\r\\n\\r\\n' > e\n");
  // molvex waits up to 200 times 20 ms for POLLING.OFF, renames it to POLLING.OK and answers code
  // 2000 followed by empty lines to reach six.
  auto processing = makeProcessing();
  std::atomic<bool> acknowledged{false};
  // The cashier thread waits up to about 2 s for run 1's args file, so the interruption comes
  // while molvex is running.
  std::thread cashier([&] {
    for (int i = 0; i < 200 && !FileExists(proc_ + "/args.1"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // interruptPayment writes ABORT into POLLING.OFF and reports whether molvex took it.
    acknowledged = processing->interruptPayment();
  });
  const PaymentProcessingAnswer a = processing->payment(request(1, 100));
  cashier.join();
  EXPECT_TRUE(acknowledged);
  // The content molvex renamed is the ABORT the plug-in wrote.
  EXPECT_EQ(ReadFile(proc_ + "/POLLING.OK"), "ABORT");
  EXPECT_EQ(a.resultCode(), 2000);
  // Code 2000 ends as an Error answer, unlike 2002 in ResultCodesGiveTheirKindMessageAndCheque,
  // which gives kind 11.
  EXPECT_EQ(a.resultKind(), PaymentProcessingAnswer::Error);
  EXPECT_TRUE(logged(QStringLiteral("Прерывание операции")));
}

TEST_F(PluvanTest, InterruptionNotAcknowledged) {
  // No molvex runs, so nothing takes the abort request.
  auto processing = makeProcessing();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(processing->interruptPayment());
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 290) << "three looks 100 ms apart";
  // The request file stays behind with ABORT in it.
  EXPECT_EQ(ReadFile(proc_ + "/POLLING.OFF"), "ABORT");

  // A longer leftover request is replaced, not appended to.
  WriteFile(proc_ + "/POLLING.OFF", "CANCEL-AND-MORE");
  EXPECT_FALSE(processing->interruptPayment());
  // The file is truncated before writing: only ABORT remains of the longer content.
  EXPECT_EQ(ReadFile(proc_ + "/POLLING.OFF"), "ABORT");

  // No processing folder: the abort file cannot be written.
  testsupport::RemoveTree(proc_);
  // Without the folder the file cannot be opened; the call logs that and returns false.
  EXPECT_FALSE(processing->interruptPayment());
  EXPECT_TRUE(logged(QStringLiteral("Невозможно открыть файл для прерывания операции")));
}

// ---- the hand-driven host program ----

TEST_F(PluvanTest, HostProgramRunsAnOperationAndPrintsTheAnswer) {
  // pluvan-host runs as a separate process, so it gets an explicit environment built from bin_ and
  // the saved PATH rather than this process's changed one.
  installMolvex();
  answerRun(1, responseFile(approvedLines()), "SLIP");
  // limit=1000 against an amount of 999 gives a single cheque.
  WriteFile(conf_, "[main]\nlimit=1000\n");
  testsupport::ProcessOptions options;
  options.env = {"PATH=" + bin_ + ":" + savedPath_, "PLUVAN_TEST_PROCESSING_DIR=" + proc_,
                 "PLUVAN_TEST_CONFIG_FILE=" + conf_};
  // Arguments: the plug-in path, the operation name and key=value request fields.
  const testsupport::ProcessResult result = testsupport::RunProcess(
      {testsupport::BuiltProgram("pluvan-host"), PLUVAN_PLUGIN_PATH, "payment", "type=1", "amount=999",
       "merchantId=4"},
      options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(argsOf(1), (Args{"1", "999", "0", "/d=4"}));
  // The host prints the answer as a JSON object on standard output.
  const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).object();
  EXPECT_EQ(answer.value(QStringLiteral("resultKind")).toInt(-1), 0);
  EXPECT_EQ(answer.value(QStringLiteral("message")).toString(), QStringLiteral("Одобрено"));
  EXPECT_EQ(answer.value(QStringLiteral("cheques")).toArray().size(), 1) << "below the second-copy limit";
}

}  // namespace

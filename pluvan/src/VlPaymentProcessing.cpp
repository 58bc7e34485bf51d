/*
 * Carries out the cash desk's payment operations by running molvex from the processing folder. It
 * runs through sudo, either directly or in an xterm through vl_call.sh. Each operation turns its
 * request into numbered molvex arguments and calls execute. execute refuses while molvex holds its
 * lock and clears the files of earlier runs. It then runs within a time limit while reporting
 * progress, and turns the response file "e" and the cheque file "p" into an answer. processAnswer
 * may run a sale once more with the card hash and adds a second cheque copy. The constructor reads
 * the settings of the "velora" group and declares the host options.
 */
#include "VlPaymentProcessing.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "Config.h"
#include "common/response_lines.h"
#include "common/result_codes.h"
#include "ExternalProcessThread.h"
#include "Session.h"
#include "VlLocations.h"

namespace {

// Serves both as the configuration group and as the logger's name.
const char kConfigGroup[] = "velora";
// The response file and the cheque file, both named relative to processingDir_.
const char kResponseFile[] = "e";
const char kChequeFile[] = "p";
// Used when the configured encoding is unknown; without it the files are read as Latin-1.
const char kFallbackCodec[] = "ibm866";

// Host option numbers the processing declares.
constexpr quint32 kProcessingOptions[] = {0, 4, 6, 7, 9};
constexpr quint32 kPaymentProcessingOption = 0x80000;
// Declared only when registerDiscountCard is set; the option also decides whether a sale sends /L=
// and /B=.
constexpr quint32 kDiscountCardOption = 13;

// The discount card text handed to molvex is cut to this many characters.
constexpr int kDiscountCardLength = 40;
// A cash advance of 500 goes out as /a=000000000500.
constexpr int kCashAdvanceDigits = 12;
constexpr int kDerivedCardNumberDigits = 13;
// interruptPayment looks for the acknowledgement three times, 100 ms apart, so it gives up after
// about 300 ms.
constexpr int kAbortChecks = 3;
constexpr unsigned long kAbortCheckPauseMs = 100;

// The lines of a response file: a missing line reads as empty, every line is
// trimmed (which also drops the carriage return of the line end).
class ResponseLines {
 public:
  explicit ResponseLines(const QString& text) : lines_(text.split(QLatin1Char('\n'))) {}
  qsizetype count() const { return lines_.size(); }
  QString at(qsizetype index) const {
    return index < lines_.size() ? lines_.at(index).trimmed() : QString();
  }
  // Line 0 is "code,message".
  QString codeText() const { return lines_.at(0).section(QLatin1Char(','), 0, 0).trimmed(); }
  // No comma means no message; "0,Done" gives "Done".
  QString messageText() const {
    const QString first = lines_.at(0);
    const qsizetype comma = first.indexOf(QLatin1Char(','));
    return comma < 0 ? QString() : first.mid(comma + 1).trimmed();
  }

 private:
  QStringList lines_;
};

// The shell of the terminal window reads the command as one text: a word
// that holds anything but the plain characters of card data, amounts and
// named arguments is quoted so that it stays one argument and is never run as
// a command of its own.
QString shellWord(const QString& word) {
  // Empty words are never plain and come out as ''.
  static const QString plain = QStringLiteral(
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./=:,+-@%");
  const bool isPlain = !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) {
                         return plain.contains(c);
                       });
  if (isPlain) {
    return word;
  }
  QString quoted = word;
  // Each single quote closes the quotation, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The merchant goes last as one named argument, or nothing when the request has none.
QStringList merchantSuffix(const PaymentProcessingRequest& request) {
  if (request.merchantId().isEmpty()) {
    return {};
  }
  return {QStringLiteral("/d=") + request.merchantId()};
}

QString amountText(qint64 amount) { return QString::number(amount); }

// Track-like card numbers ("number=expiry and service data") carry the card's
// own number in the data after "=": its characters from the fifth to the
// last but one, zero-padded to 13 digits.
QString deriveCardNumber(const QString& cardNumber) {
  // "1234=2512345678901" has the data 2512345678901; characters 4 to 11 give 34567890, padded to
  // 0000034567890. No '=', more than one, or data of five characters or fewer gives an empty
  // number.
  const QStringList parts = cardNumber.split(QLatin1Char('='));
  if (parts.size() != 2 || parts.at(1).size() <= 5) {
    return {};
  }
  const QString& data = parts.at(1);
  return data.mid(4, data.size() - 5).rightJustified(kDerivedCardNumberDigits, QLatin1Char('0'));
}

// Q maps to 2 and P to 3; any other mode, the empty one included, maps to 1.
int entryKindOf(const QString& entryMode) {
  if (entryMode == QLatin1String("Q")) {
    return 2;
  }
  if (entryMode == QLatin1String("P")) {
    return 3;
  }
  return 1;
}

// For example {"cardEntryMode":"Q","operationFlags":"..."}, with both texts taken as read from the
// response.
QString detailsJson(const QString& entryMode, const QString& operationFlags) {
  QJsonObject details;
  details.insert(QStringLiteral("cardEntryMode"), entryMode);
  details.insert(QStringLiteral("operationFlags"), operationFlags);
  return QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact));
}

void addBasketId(PaymentProcessingAnswer& answer, const QString& basketId) {
  // Details that are not a JSON object parse to an empty object, so only the basket id remains.
  QJsonObject details = QJsonDocument::fromJson(answer.details().toUtf8()).object();
  details.insert(QStringLiteral("ecBasketId"), basketId);
  answer.setDetails(QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact)));
}

// A top-level key (before the first section) of one of molvex's INI files, as
// molvex reads it: names compared without regard to case, the value without
// a trailing comment, blanks or enclosing quotes; empty when missing.
QString topLevelIniValue(const QString& path, const QString& key) {
  // An unreadable file gives the same empty value as a missing key.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  while (!file.atEnd()) {
    // The line end goes with the trimming; bytes are taken as Latin-1.
    const QString line = QString::fromLatin1(file.readLine()).trimmed();
    // The first section header ends the search, so keys inside sections are never returned.
    if (line.startsWith(QLatin1Char('['))) {
      break;
    }
    if (line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
      continue;
    }
    // '=' wins when present; ':' is the separator only when the line has no '='. The first
    // matching key decides, and later duplicates are not read.
    qsizetype separator = line.indexOf(QLatin1Char('='));
    if (separator < 0) {
      separator = line.indexOf(QLatin1Char(':'));
    }
    if (separator < 0 || line.left(separator).trimmed().compare(key, Qt::CaseInsensitive) != 0) {
      continue;
    }
    QString value = line.mid(separator + 1).trimmed();
    bool quoted = false;
    // Comment marks inside double quotes stay: "/a;b" ; note gives "/a;b", which the quote
    // stripping below turns into /a;b.
    for (qsizetype i = 0; i < value.size(); ++i) {
      const QChar c = value.at(i);
      if (c == QLatin1Char('"')) {
        quoted = !quoted;
      } else if (!quoted && (c == QLatin1Char(';') || c == QLatin1Char('#'))) {
        value.truncate(i);
        break;
      }
    }
    value = value.trimmed();
    // Only a pair of quotes enclosing the whole value is removed; a lone quote stays.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
      value = value.mid(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

// The single-instance lock file of the molvex installed in folder, found as
// molvex finds it: the key LockPath of its pinpad.ini (in the folder that
// redirect.ini names), an absolute folder, else the system's lock folder.
QString molvexLockFile(const QString& folder) {
  // A relative IniDir is joined to folder, which ends with "/"; a missing one means pinpad.ini
  // lies in folder itself.
  QString iniFolder = topLevelIniValue(folder + QStringLiteral("redirect.ini"), QStringLiteral("IniDir"));
  if (iniFolder.isEmpty()) {
    iniFolder = folder;
  } else if (!iniFolder.startsWith(QLatin1Char('/'))) {
    iniFolder = folder + iniFolder;
  }
  const QString lockPath = topLevelIniValue(iniFolder + QStringLiteral("pinpad.ini"), QStringLiteral("LockPath"));
  // A missing or relative LockPath falls back to the fixed system lock file.
  if (!lockPath.startsWith(QLatin1Char('/'))) {
    return QStringLiteral("/var/lock/kvto-tarn-main.lock");
  }
  // LockPath /run/m gives /run/m/kvto-tarn-main.lock, and /run/m/ gives the same.
  return lockPath + (lockPath.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
         QStringLiteral("kvto-tarn-main.lock");
}

// True while a molvex holds its lock: its run is still going on, and its
// response and cheque files are still to come.
bool molvexRunning(const QString& lockFile) {
  // The file is opened without creating it; when it is missing, no molvex is taken to be running.
  const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // A shared lock is refused only while molvex holds its exclusive one; when
  // granted it is given back at once.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  // Any failure other than contention also reads as not running.
  return held;
}

// Which file stands under a name, and as of when: a file replaced or
// rewritten since has another stamp.
struct FileStamp {
  // A path that stat cannot see keeps this default stamp with exists false.
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  // Two stamps are equal only when device, inode, size and both parts of the modification time all
  // match.
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

FileStamp fileStampOf(const QString& path) {
  FileStamp stamp;
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  return stamp;
}

}  // namespace

// Settings are read once here; later changes to the configuration file do not reach an existing
// object.
VlPaymentProcessing::VlPaymentProcessing(QObject* parent)
    : QObject(parent),
      logger_(logging::Logger::logger(QString::fromLatin1(kConfigGroup))),
      processingDir_(vlLocations().processingDir),
      abortFileName_(QStringLiteral("POLLING.OFF")),
      abortAckFileName_(QStringLiteral("POLLING.OK")) {
  const QString configFile = vlLocations().configFile;

  Config* config = Config::getInstance();
  // The file must be registered under the group before any velora.main key is read.
  config->registerFile(QString::fromLatin1(kConfigGroup), configFile);

  // The encoding applies to both files molvex writes; koi8-r is the default.
  const QString encoding = config->getString(QStringLiteral("velora.main:encoding"), QStringLiteral("koi8-r"));
  codec_ = QTextCodec::codecForName(encoding.toLatin1());
  if (codec_ == nullptr) {
    logger_->warn(QStringLiteral("Не удалось получить кодировку '%1'. Будет использована кодировка по "
                                 "умолчанию(ibm866)")
                      .arg(encoding));
    codec_ = QTextCodec::codecForName(kFallbackCodec);
    // With codec_ null, readFile falls back to Latin-1.
    if (codec_ == nullptr) {
      // Without any code page the files are still read: the result code and
      // the numbers stay right, only the texts come out unconverted.
      logger_->error(QStringLiteral("Кодировка по умолчанию(ibm866) недоступна: файлы будут прочитаны без "
                                    "перекодировки"));
    }
  } else {
    logger_->info(QStringLiteral(" используемая кодировка: %1").arg(encoding));
  }

  // True (the default) runs molvex directly under sudo; false runs vl_call.sh in an xterm window.
  dialogsOnPinpad_ = config->getBool(QStringLiteral("velora.main:dialogsOnPinpad"), true);
  logger_->info(QStringLiteral(" диалоги на пинпаде: %1")
                    .arg(dialogsOnPinpad_ ? QStringLiteral("да") : QStringLiteral("нет")));

  // 0 (the default) turns the threshold off, so every answer with a cheque gets a second copy.
  secondChequeLimit_ = config->getInt(QStringLiteral("velora.main:limit"), 0);

  // Seconds, default 300; execute turns them into milliseconds, and 0 or less means no time limit.
  timeout_ = config->getInt(QStringLiteral("velora.main:timeout"), 300);
  logger_->info(QStringLiteral(" время ожидания ответа от пинпада: %1 сек.").arg(timeout_));

  // -1, or any negative value, means the general timeout; 0 set here means no limit for checking
  // totals.
  totalsTimeout_ = config->getInt(QStringLiteral("velora.main:totalsTimeout"), -1);
  if (totalsTimeout_ < 0) {
    totalsTimeout_ = timeout_;
  }
  logger_->info(
      QStringLiteral(" время ожидания ответа от пинпада для сверки итогов: %1 сек.").arg(totalsTimeout_));

  for (quint32 option : kProcessingOptions) {
    setOption(OptionSet::Processing, option);
  }
  setOption(OptionSet::PaymentProcessing, kPaymentProcessingOption);
  // kDiscountCardOption is declared only on demand, and payment checks for it later through
  // hasOption.
  if (config->getBool(QStringLiteral("velora.VeloLoyalty:registerDiscountCard"), false)) {
    setOption(OptionSet::Processing, kDiscountCardOption);
  }
}

VlPaymentProcessing::~VlPaymentProcessing() = default;

// processingDir_ ends with "/", so plain joining gives a full path.
QString VlPaymentProcessing::pathOf(const QString& name) const { return processingDir_ + name; }

bool VlPaymentProcessing::isPaymentEnable(int type) const { return type >= 1 && type <= 3; }

bool VlPaymentProcessing::isCancelEnable(int type) const { return type == 1; }

// Nothing is run; the answer carries only the Error kind and the message, and the message is
// logged as an error.
PaymentProcessingAnswer VlPaymentProcessing::refused(const tr::Tr& message) const {
  logger_->error(message.ui());
  PaymentProcessingAnswer answer;
  answer.setResultKind(PaymentProcessingAnswer::Error);
  answer.setMessage(message);
  return answer;
}

// molvex reads the positional arguments of these operations as amount, card
// type, track 2: a track 2 comes behind a card type of 0, and every named
// argument behind the positional ones.
QStringList VlPaymentProcessing::cardDataArguments(const QString& cardData) {
  // Without card data no positional arguments follow the amount, so molvex prompts for the card.
  if (cardData.isEmpty()) {
    return {};
  }
  return {QStringLiteral("0"), cardData};
}

QStringList VlPaymentProcessing::cardDataArguments(const PaymentProcessingRequest& request) {
  return cardDataArguments(request.cardData());
}

// Amount 1500 without a card gives 1 1500 0; with track T it gives 1 1500 0 T, a card type of 0 in
// both.
QStringList VlPaymentProcessing::saleArguments(const PaymentProcessingRequest& request,
                                               const QString& cardData) const {
  QStringList arguments{QStringLiteral("1"), amountText(request.amount())};
  const QStringList card = cardDataArguments(cardData);
  arguments << (card.isEmpty() ? QStringList{QStringLiteral("0")} : card);
  return arguments;
}

PaymentProcessingAnswer VlPaymentProcessing::payment(const PaymentProcessingRequest& request) {
  logger_->info(QStringLiteral("Оплата/возврат"));
  PaymentProcessingAnswer answer;
  // Only a sale may be run again with the card hash. The discount arguments come before the
  // merchant, which goes last.
  if (request.type() == 1) {
    QStringList arguments = saleArguments(request, request.cardData());
    if (hasOption(OptionSet::Processing, kDiscountCardOption) && !request.discountCard().isEmpty()) {
      arguments << QStringLiteral("/L=") + request.discountCard().left(kDiscountCardLength)
                << QStringLiteral("/B=") + QString::number(request.bonus());
    }
    answer = execute(arguments + merchantSuffix(request), timeout_);
    processAnswer(answer, request, Rerun::SaleWithCardHash);
    return answer;
  }
  // Types 2 and 3 run as operation 3 with the request's RRN. Any other type runs nothing, and the
  // empty answer passes through processAnswer unchanged since it has no cheque.
  if (request.type() == 2 || request.type() == 3) {
    answer = execute(QStringList{QStringLiteral("3"), amountText(request.amount()), QStringLiteral("0"),
                                 QStringLiteral("0"), request.rrn()} +
                         merchantSuffix(request),
                     timeout_);
  }
  processAnswer(answer, request, Rerun::Never);
  return answer;
}

PaymentProcessingAnswer VlPaymentProcessing::cancel(const PaymentProcessingRequest& request) {
  logger_->info(QStringLiteral("Отмена последней операции"));
  // A cancel with a merchant or marked as a refund runs as operation 3 with QSELECT; otherwise it
  // runs as operation 13. A cancel never gets a second cheque copy.
  if (!request.merchantId().isEmpty() || request.isRefund()) {
    return execute(QStringList{QStringLiteral("3"), amountText(request.amount()), QStringLiteral("0"),
                               QStringLiteral("QSELECT"), request.rrn()} +
                       merchantSuffix(request),
                   timeout_);
  }
  return execute({QStringLiteral("13"), amountText(request.amount())}, timeout_);
}

PaymentProcessingAnswer VlPaymentProcessing::paymentByBiometry(const PaymentProcessingRequest& request) {
  logger_->info(QStringLiteral("Оплата/возврат по биометрии"));
  // Anything but a sale goes through payment, so types 2 and 3 become an ordinary refund.
  if (request.type() != 1) {
    logger_->info(QStringLiteral("Полноценный возврат по биометрии не поддерживается. Возврат будет "
                                 "произведен в обычном режиме"));
    return payment(request);
  }
  // Refused before molvex runs, so no files are touched.
  if (request.cashAdvance() != 0) {
    return refused(tr::Tr(QStringLiteral("vlPaymentProcessingNotSupportedCashAdvanceWithPaymentByBiometry"),
                          QStringLiteral("Процессинг не поддерживает выдачу наличных\nсовместно с оплатой по "
                                         "биометрии")));
  }
  QStringList arguments{QStringLiteral("39"), amountText(request.amount())};
  arguments << cardDataArguments(request);
  PaymentProcessingAnswer answer = execute(arguments + merchantSuffix(request), timeout_);
  processAnswer(answer, request, Rerun::Never);
  return answer;
}

PaymentProcessingAnswer VlPaymentProcessing::cancelByBiometry(const PaymentProcessingRequest& request) {
  return cancel(request);
}

PaymentProcessingAnswer VlPaymentProcessing::paymentByElectronicCertificate(
    const PaymentProcessingRequest& request) {
  logger_->info(QStringLiteral("Оплата/возврат по Электронному Сертификату НСПК"));
  // Both the sale (88) and the refund (89) carry the amount and the basket as named arguments.
  const QStringList certificateArguments{QStringLiteral("/a=") + amountText(request.amount()),
                                         QStringLiteral("/b=") + request.basketId()};
  PaymentProcessingAnswer answer;
  // Type 2, or any other type, returns an empty answer without a basket id or processAnswer.
  if (request.type() == 1) {
    if (request.cashAdvance() != 0) {
      return refused(tr::Tr(
          QStringLiteral("vlPaymentProcessingNotSupportedCashAdvanceWithPaymentByElectronicCertificate"),
          QStringLiteral("Процессинг не поддерживает выдачу наличных\nсовместно с оплатой по Электронному "
                         "Сертификату НСПК")));
    }
    answer = execute(QStringList{QStringLiteral("88"), amountText(request.amount())} + certificateArguments +
                         merchantSuffix(request),
                     timeout_);
  } else if (request.type() == 3) {
    answer = execute(QStringList{QStringLiteral("89"), amountText(request.amount()), QStringLiteral("0"),
                                 QStringLiteral("0"), request.rrn()} +
                         certificateArguments + merchantSuffix(request),
                     timeout_);
  } else {
    return answer;
  }
  processAnswer(answer, request, Rerun::Never);
  // Added after processAnswer, into the details that execute built from the response.
  addBasketId(answer, request.basketId());
  return answer;
}

PaymentProcessingAnswer VlPaymentProcessing::paymentWithCashAdvance(const PaymentProcessingRequest& request) {
  logger_->info(QStringLiteral("Оплата с выдачей наличных"));
  PaymentProcessingAnswer answer;
  // Only a sale (type 1) runs; other types return an empty answer.
  if (request.type() == 1) {
    QStringList arguments{QStringLiteral("61"), amountText(request.amount())};
    arguments << cardDataArguments(request)
              << QStringLiteral("/a=") +
                     amountText(request.cashAdvance()).rightJustified(kCashAdvanceDigits, QLatin1Char('0'));
    answer = execute(arguments + merchantSuffix(request), timeout_);
  }
  processAnswer(answer, request, Rerun::Never);
  return answer;
}

// Always refused; molvex is not run.
PaymentProcessingAnswer VlPaymentProcessing::printCopy(const PaymentProcessingRequest&) {
  logger_->info(QStringLiteral("Печать копии чека не поддерживается"));
  return refused(tr::Tr(QStringLiteral("vlPaymentProcessingNotSupported"), QStringLiteral("Не поддерживается")));
}

// The only operation with its own timeout; its answer gets no second cheque copy.
PaymentProcessingAnswer VlPaymentProcessing::checkTotals(int number) {
  logger_->info(QStringLiteral("Сверка итогов"));
  return execute({QStringLiteral("7"), QString::number(number), QStringLiteral("0")}, totalsTimeout_);
}

// 9 1 prints the full report and 9 0 the short one.
PaymentProcessingAnswer VlPaymentProcessing::printReport() {
  logger_->info(QStringLiteral("Печать полного отчета"));
  return execute({QStringLiteral("9"), QStringLiteral("1")}, timeout_);
}

PaymentProcessingAnswer VlPaymentProcessing::printShortReport() {
  logger_->info(QStringLiteral("Печать краткого отчета"));
  return execute({QStringLiteral("9"), QStringLiteral("0")}, timeout_);
}

PaymentProcessingAnswer VlPaymentProcessing::readCardTrack2() {
  logger_->info(QStringLiteral("Чтение второй дорожки"));
  return execute({QStringLiteral("20")}, timeout_);
}

// discountCard, getHashedCardNumber and getPar all run the same track read. The answer's card
// number, hash and PAR come from the one response.
PaymentProcessingAnswer VlPaymentProcessing::discountCard() { return readCardTrack2(); }

PaymentProcessingAnswer VlPaymentProcessing::getHashedCardNumber() { return readCardTrack2(); }

PaymentProcessingAnswer VlPaymentProcessing::getPar() { return readCardTrack2(); }

// The answer is discarded; only the logs show how the request went.
void VlPaymentProcessing::cancelCardRequest() {
  logger_->info(QStringLiteral("Отмена запроса карты"));
  execute({QStringLiteral("31")}, timeout_);
}

bool VlPaymentProcessing::interruptPayment() {
  logger_->info(QStringLiteral("Прерывание операции"));
  {
    // The block closes the file before the polling below starts.
    QFile abortFile(pathOf(abortFileName_));
    if (!abortFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      logger_->error(QStringLiteral("Невозможно открыть файл для прерывания операции"));
      return false;
    }
    // All five bytes must be written and flushed; otherwise molvex could see a partial request.
    if (abortFile.write("ABORT") != 5 || !abortFile.flush()) {
      logger_->error(QStringLiteral("Невозможно записать данные в файл для прерывания операции"));
      return false;
    }
  }
  // Stale POLLING.OK files are removed at the start of each execute, so only this run's
  // acknowledgement counts. One that comes after about 300 ms still yields false.
  for (int check = 0; check < kAbortChecks; ++check) {
    QThread::msleep(kAbortCheckPauseMs);
    if (QFileInfo::exists(pathOf(abortAckFileName_))) {
      return true;
    }
  }
  return false;
}

// On any failure text is left as it was and false comes back, so callers keep their empty string.
bool VlPaymentProcessing::readFile(const QString& path, QString& text) const {
  logger_->info(QStringLiteral("Чтение файла '%1'").arg(path));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    logger_->warn(QStringLiteral("Не удалось открыть файл '%1'").arg(path));
    return false;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    logger_->warn(QStringLiteral("Не удалось открыть файл '%1'").arg(path));
    return false;
  }
  // Without a code page the bytes map one to one as Latin-1: digits and codes stay right, and
  // texts stay unconverted.
  text = codec_ != nullptr ? codec_->toUnicode(bytes) : QString::fromLatin1(bytes);
  return true;
}

bool VlPaymentProcessing::checkExecFile(const QString& program, tr::Tr& message) const {
  // The program is resolved in the processing folder: with /vondra/cash/paysystems/vl/, ./molvex
  // becomes /vondra/cash/paysystems/vl/molvex.
  const QString path = QDir::cleanPath(QDir(processingDir_).absoluteFilePath(program));
  const QFileInfo info(path);
  if (!info.exists()) {
    message = tr::Tr(QStringLiteral("vlPaymentProcessingExecutableNotFound"),
                     QStringLiteral("Не найден исполняемый файл '%1'"))
                  .arg(path);
    return false;
  }
  // A folder, or a file without execute permission, is turned away.
  if (!info.isFile() || !info.isExecutable()) {
    message = tr::Tr(QStringLiteral("vlPaymentProcessingWrongFilePermissions"),
                     QStringLiteral("Файл '%1' не имеет прав на исполнение"))
                  .arg(path);
    return false;
  }
  return true;
}

// Any early return leaves the result code unset and gives only a message; a result kind is set
// only once a response has been parsed.
PaymentProcessingAnswer VlPaymentProcessing::execute(const QStringList& arguments, int seconds) {
  PaymentProcessingAnswer answer;
  logger_->info(QStringLiteral("Запуск программы с параметрами: '%1'").arg(arguments.join(QLatin1Char(' '))));

  // A run that is still going on owns the files: a call made meanwhile (a
  // second cash desk operation, or an earlier run whose molvex outlived its
  // time limit) neither removes them nor starts a molvex that would only be
  // turned away by the lock.
  if (molvexRunning(molvexLockFile(processingDir_))) {
    // The files of the running molvex are left alone and nothing new is started.
    answer.setMessage(
        tr::Tr(QStringLiteral("vlPaymentProcessingPaymentError"), QStringLiteral("Ошибка процесса оплаты")));
    logger_->error(QStringLiteral("Программа уже выполняется, запуск отменен"));
    return answer;
  }

  // A stale answer, cheque or abort request of an earlier run must never be
  // taken for this run's.
  for (const QString& name : {QString::fromLatin1(kResponseFile), QString::fromLatin1(kChequeFile),
                              abortFileName_, abortAckFileName_}) {
    // A failed removal is only logged; the stamp taken below still keeps an old answer from
    // counting as this run's.
    if (!vlRemoveFile(pathOf(name))) logger_->warn(QStringLiteral("Не удалось удалить файл %1").arg(pathOf(name)));
  }
  // An answer that could not be removed (a folder the POS user may not write
  // in) is only this run's when molvex has replaced or rewritten it since.
  const FileStamp staleAnswer = fileStampOf(pathOf(QString::fromLatin1(kResponseFile)));

  QString program;
  QStringList runnerArguments;
  if (dialogsOnPinpad_) {
    // sudo runs molvex itself with these arguments: handed to root's shell
    // (sudo -s), card data and texts would be expanded ("$HOME") on the way.
    program = QStringLiteral("./molvex");
    // The program name goes first, so sudo runs ./molvex with the operation's own arguments, each
    // passed unchanged.
    runnerArguments << program << arguments;
  } else {
    // xterm gets one command text, "./vl_call.sh word word ...", with each argument quoted by
    // shellWord where needed.
    program = QStringLiteral("./vl_call.sh");
    QStringList words;
    for (const QString& argument : arguments) {
      words << shellWord(argument);
    }
    runnerArguments << QStringLiteral("xterm") << QStringLiteral("-fa") << QStringLiteral("'Monospace'")
                    << QStringLiteral("-fs") << QStringLiteral("14") << QStringLiteral("-maximized")
                    << QStringLiteral("-e") << QStringLiteral("%1 %2").arg(program, words.join(QLatin1Char(' ')));
  }
  logger_->debug(QStringLiteral("sudo ") + runnerArguments.join(QLatin1Char(' ')));

  tr::Tr problem;
  // Checked before sudo runs, so a missing or non-executable program gives its own message.
  if (!checkExecFile(program, problem)) {
    logger_->error(problem.ui());
    answer.setMessage(problem);
    return answer;
  }

  // The working folder is the processing folder, so ./molvex and ./vl_call.sh resolve there; a
  // limit of 0 seconds or less means no limit.
  ExternalProcessThread runner(QStringLiteral("sudo"), runnerArguments, static_cast<qint64>(seconds) * 1000,
                               processingDir_);
  // The timer ticks once a second, and progress rises by one a tick up to 100. A 300-second limit
  // reaches 100 after 100 seconds.
  int progress = 0;
  Session* session = Session::getInstance();
  runner.createTimer([&progress, session] {
    progress = std::min(100, progress + 1);
    session->setProgress(progress);
  });
  session->setProgress(0);
  // Not started, crashed or ended at the limit: the response file is not read, and only a timeout
  // gets its own message.
  if (!runner.exec()) {
    if (runner.error() == ExternalProcessThread::Timedout) {
      answer.setMessage(tr::Tr(QStringLiteral("vlPaymentProcessingTimeout"),
                               QStringLiteral("Истёк таймаут выполнения команды. Процесс принудительно завершен")));
    } else {
      answer.setMessage(
          tr::Tr(QStringLiteral("vlPaymentProcessingPaymentError"), QStringLiteral("Ошибка процесса оплаты")));
    }
    logger_->error(answer.message().ui());
    return answer;
  }
  // After a run that ended, progress is set to 100 whatever the exit code.
  session->setProgress(100);
  logger_->debug(QStringLiteral("Вывод команды, stdout: '%1'").arg(runner.standardOutput()));
  // A nonzero exit code is only logged; the response file is read all the same.
  if (runner.exitCode() != 0) {
    // molvex exits with 99 for every failed operation; the response file
    // says what went wrong.
    logger_->warn(QStringLiteral("Команда завершена с кодом ошибки (%1), stderror: '%2'")
                      .arg(runner.exitCode())
                      .arg(runner.standardError()));
  }

  QString responseText;
  // An answer that existed before the run and keeps its stamp was never rewritten, so it is not
  // read.
  if (staleAnswer.exists && fileStampOf(pathOf(QString::fromLatin1(kResponseFile))) == staleAnswer) {
    logger_->error(QStringLiteral("Файл статуса остался от прежнего запуска и не читается"));
    answer.setMessage(tr::Tr(QStringLiteral("vlPaymentProcessingStatusReadError"),
                             QStringLiteral("Ошибка чтения файла статуса операции")));
    return answer;
  }
  if (!readFile(pathOf(QString::fromLatin1(kResponseFile)), responseText)) {
    answer.setMessage(tr::Tr(QStringLiteral("vlPaymentProcessingStatusReadError"),
                             QStringLiteral("Ошибка чтения файла статуса операции")));
    logger_->error(answer.message().ui());
    return answer;
  }
  const ResponseLines lines(responseText);
  // At least six elements are needed. Five lines that each end with a newline split into six and
  // pass.
  if (lines.count() <= 5) {
    answer.setMessage(tr::Tr(QStringLiteral("vlPaymentProcessingStatusParseError"),
                             QStringLiteral("Ошибка разбора файла статуса")));
    logger_->error(answer.message().ui());
    return answer;
  }
  bool codeOk = false;
  // Base 10 only; an empty or non-numeric code before the comma stops parsing here.
  const int code = lines.codeText().toInt(&codeOk, 10);
  if (!codeOk) {
    answer.setMessage(tr::Tr(QStringLiteral("vlPaymentProcessingStatusCodeGetError"),
                             QStringLiteral("Ошибка получения кода статуса")));
    logger_->error(answer.message().ui());
    return answer;
  }

  answer.setResultCode(code);
  // The message has no translation key; its text is the one molvex wrote after the comma.
  answer.setMessage(tr::Tr(QString(), lines.messageText()));
  // Lines beyond the end of the file read as empty, so short responses give empty fields.
  answer.setCardNumber(lines.at(kRespCardNumber));
  answer.setAuthCode(lines.at(kRespAuthCode));
  answer.setCardTypeName(lines.at(kRespCardName));
  bool ownCardOk = false;
  // Own card only when the flag line is exactly the number 1.
  answer.setOwnCard(lines.at(kRespFlagByte).toInt(&ownCardOk, 10) == 1 && ownCardOk);
  answer.setTerminalId(lines.at(kRespTerminalId));
  answer.setRrn(lines.at(kRespRrn));
  answer.setCardHash(lines.at(kRespCardHash));
  const QString operationFlags = lines.at(kRespOperationFlags);
  answer.setPaymentAccountReference(lines.at(kRespPar));
  const QString entryMode = lines.at(kRespEntryMode);
  answer.setEntryKind(entryKindOf(entryMode));
  answer.setDetails(detailsJson(entryMode, operationFlags));
  // An empty loyalty line adds no extra text.
  if (!lines.at(kRespExtLoyalty).isEmpty()) {
    answer.addExtraText(lines.at(kRespExtLoyalty));
  }

  // Answers that need the card removed, a retry with the hash, or another card return without
  // cheque, derived number or status log.
  bool withCheque = true;
  switch (code) {
    case kResultOk:
      answer.setResultKind(PaymentProcessingAnswer::Success);
      break;
    case kResultFailure:
      answer.setResultKind(PaymentProcessingAnswer::Failed);
      break;
    case kResultCancelledAtPinpad:
      answer.setResultKind(PaymentProcessingAnswer::Interrupted);
      break;
    case kResultCardLeftInPinpad:
      answer.setResultKind(PaymentProcessingAnswer::RemoveCard);
      answer.setMessage(tr::Tr(QStringLiteral("vlPaymentProcessingRemoveCard"),
                               QStringLiteral("Извлеките карту из пин-пада")));
      withCheque = false;
      break;
    case kResultRetryWithCardHash:
      answer.setResultKind(PaymentProcessingAnswer::RetryWithCardHash);
      withCheque = false;
      break;
    // A host decline arrives as kResultHostResponseBase plus the host's own code.
    case kResultHostResponseBase + kHostInvalidCard:
      answer.setResultKind(PaymentProcessingAnswer::Error);
      answer.setMessage(tr::Tr(QStringLiteral("vlPaymentProcessingCancelCard"),
                               QStringLiteral("Операция отклонена картой")));
      withCheque = false;
      break;
    case kResultHostResponseBase + kHostWrongPin:
      answer.setResultKind(PaymentProcessingAnswer::Error);
      answer.setMessage(tr::Tr(QStringLiteral("vlPaymentProcessingTryAgainWithCorrectPinCode"),
                               QStringLiteral("Повторите операцию с корректным вводом ПИН-кода")));
      withCheque = false;
      break;
    case kResultHostResponseBase + kHostNotPermitted:
      answer.setResultKind(PaymentProcessingAnswer::Error);
      answer.setMessage(tr::Tr(QStringLiteral("vlPaymentProcessingChooseAnotherCard"),
                               QStringLiteral("Выберите другую карту или измените способ оплаты")));
      withCheque = false;
      break;
    // Any other code is an error and keeps molvex's own message.
    default:
      answer.setResultKind(PaymentProcessingAnswer::Error);
      break;
  }
  if (!withCheque) {
    return answer;
  }

  answer.setDerivedCardNumber(deriveCardNumber(answer.cardNumber()));
  logger_->info(QStringLiteral("Код статуса: %1; Описание: %2; Выполнено %3")
                    .arg(QString::number(code), answer.message().ui(),
                         answer.resultKind() == PaymentProcessingAnswer::Success ? QStringLiteral("успешно")
                                                                                 : QStringLiteral("с ошибкой")));
  logger_->info(QStringLiteral("Номер карты: %1; Тип карты: %2; Код авторизации: %3")
                    .arg(answer.cardNumber(), answer.cardTypeName(), answer.authCode()));
  QString cheque;
  // A missing or unreadable cheque only leaves the answer without one; the failure is logged as a
  // warning.
  if (readFile(pathOf(QString::fromLatin1(kChequeFile)), cheque)) {
    answer.addCheque(cheque);
    logger_->info(QStringLiteral("Слип: '%1'").arg(cheque));
  }
  // A failure without text gets a general message, so the cashier always sees one.
  if (answer.resultKind() != PaymentProcessingAnswer::Success && answer.message().ui().isEmpty()) {
    answer.setMessage(tr::Tr(QStringLiteral("vlPaymentProcessingOperationError"),
                             QStringLiteral("Ошибка при выполнении операции")));
  }
  return answer;
}

void VlPaymentProcessing::processAnswer(PaymentProcessingAnswer& answer, const PaymentProcessingRequest& request,
                                        Rerun rerun) {
  // The retry runs as a sale with the first answer's card hash in place of the track. Only payment
  // type 1 asks for it, and only when the request carried card data. The new answer replaces the
  // old one and is never retried again.
  if (rerun == Rerun::SaleWithCardHash && answer.resultCode() == kResultRetryWithCardHash && !request.cardData().isEmpty()) {
    // The PIN pad wants the card identified by its hash rather than by the
    // track the cash desk read: run the sale once more that way. Only a sale:
    // the re-run is a sale, and a refund or a cash advance run as one would
    // charge the customer for something else than was asked.
    answer = execute(saleArguments(request, answer.cardHash()) + merchantSuffix(request), timeout_);
  }
  if (!answer.cheques().isEmpty()) {
    // With limit 100000, an amount of 50000 keeps one cheque and 150000 gets two; with the limit
    // at 0 every answer with a cheque gets two.
    if (!(secondChequeLimit_ > 0 && request.amount() < secondChequeLimit_)) {
      answer.addCheque(answer.cheques().first());
    }
  }
}

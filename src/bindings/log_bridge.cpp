// The bridge that carries the core's log records into Python's `logging`.
//
// Each target's logger is looked up once, on its first record; it is then
// cached with the most verbose level it accepted at that moment, and later
// records below that level are dropped without calling into Python, before
// they are even formatted.
#include "log_bridge.hpp"

#include <csignal>
#include <map>
#include <string>

#include "../core/log.hpp"
#include "py.hpp"

namespace quarvine::bind {
namespace {

struct CachedLogger {
    py::Object logger;
    int most_verbose_level;  // above every Python level when the logger accepts none
};
using LoggerCache = std::map<std::string, CachedLogger, std::less<>>;

// Never freed: the loggers stay referenced until the process ends, and no
// destructor runs after the interpreter is gone. Replaced as a whole, never
// changed in place.
LoggerCache* logger_cache = new LoggerCache;

constexpr int kNoLevel = 1000;

int python_level(log::Level level) noexcept {
    switch (level) {
        case log::Level::Error: return 40;
        case log::Level::Warn: return 30;
        case log::Level::Info: return 20;
        case log::Level::Debug: return 10;
        case log::Level::Trace: return 5;
    }
    return 0;
}

std::string logger_name(std::string_view target) {
    std::string name;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target.compare(i, 2, "::") == 0) {
            name += '.';
            ++i;
        } else {
            name += target[i];
        }
    }
    return name;
}

py::Object get_logger(const std::string& name) {
    const auto logging = py::Object::steal(PyImport_ImportModule("logging"));
    if (!logging) return {};
    return py::Object::steal(PyObject_CallMethod(logging.get(), "getLogger", "s", name.c_str()));
}

// -1 on error, else whether `logger.isEnabledFor(level)`.
int is_enabled_for(PyObject* logger, int level) {
    const auto answer = py::Object::steal(PyObject_CallMethod(logger, "isEnabledFor", "i", level));
    return answer ? PyObject_IsTrue(answer.get()) : -1;
}

bool forward(PyObject* logger, const std::string& name, int level, const log::Record& record) {
    const int enabled = is_enabled_for(logger, level);
    if (enabled <= 0) return enabled == 0;
    const auto message = py::Object::steal(
        PyUnicode_FromStringAndSize(record.message.data(), static_cast<Py_ssize_t>(record.message.size())));
    if (!message) return false;
    const auto python_record =
        py::Object::steal(PyObject_CallMethod(logger, "makeRecord", "sisiO()O", name.c_str(), level, record.file,
                                              static_cast<int>(record.line), message.get(), Py_None));
    if (!python_record) return false;
    return py::Object::steal(PyObject_CallMethod(logger, "handle", "O", python_record.get())).get() != nullptr;
}

// The most verbose level the logger accepts, or -1 on error.
int most_verbose_level(PyObject* logger) {
    for (const int level : {5, 10, 20, 30, 40}) {
        const int enabled = is_enabled_for(logger, level);
        if (enabled != 0) return enabled < 0 ? -1 : level;
    }
    return kNoLevel;
}

// False for a record that the cached level of its target's logger drops.
bool interested(log::Level level, std::string_view target) noexcept {
    const auto cached = logger_cache->find(target);
    return cached == logger_cache->end() || python_level(level) >= cached->second.most_verbose_level;
}

void sink(const log::Record& record) {
    // An exception pending in the caller is set aside and restored at the
    // end; a failure of `logging` itself must not fail the operation that
    // logged, so it goes to sys.unraisablehook.
    py::PendingError pending;
    const int level = python_level(record.level);
    py::Object logger;
    if (const auto cached = logger_cache->find(record.target); cached != logger_cache->end()) {
        if (level < cached->second.most_verbose_level) return;
        logger = cached->second.logger;
    }
    // Nothing of the cache is held from here on: the calls into Python below
    // may log as well, and so replace the cache.
    const bool was_cached = static_cast<bool>(logger);
    const std::string name = logger_name(record.target);
    if (!was_cached) logger = get_logger(name);
    bool ok = logger && forward(logger.get(), name, level, record);
    if (ok && !was_cached) {
        const int accepted = most_verbose_level(logger.get());
        ok = accepted >= 0;
        if (ok) {
            // The cache as it is now; an entry made meanwhile is kept.
            auto* next = new LoggerCache(*logger_cache);
            next->emplace(std::string(record.target), CachedLogger{logger, accepted});
            delete std::exchange(logger_cache, next);
        }
    }
    if (ok) return;
    // A Ctrl-C that landed inside a handler would be lost with the report:
    // raise SIGINT again so the running operation's cancellation check sees it.
    const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt);
    PyErr_WriteUnraisable(logger.get());
    if (interrupted) PyErr_SetInterruptEx(SIGINT);
}

}  // namespace

void install_log_bridge() noexcept { log::install(&sink, log::Level::Debug, &interested); }

}  // namespace quarvine::bind

// libxml2's diagnostics into the trace log, and XML reads that tell why they failed.
#include "uil_xml_diag.h"

#include <libxml/globals.h>
#include <libxml/parser.h>

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "mpi_usr.h"
#include "uil_cfg_cause.h"
#include "util_fixed_open.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

/* A diagnostic as one trace-log line of the library: libxml2 ends its texts with a line feed. */
void UIL_XmlDiagLine(int level, const char *text)
{
    // A null text becomes an empty line, and like a text of line feeds only it is not logged.
    std::string line(text != nullptr ? text : "");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    if (!line.empty()) {
        UIL_LOG(level, "libxml2: %s", VX_ESC(line.c_str()));
    }
}

}  // namespace

// Saves the handlers in force before installing its own. They are library-wide settings of
// libxml2, not tied to one document, so nested scopes must end in reverse order of their creation.
UIL_XmlDiagScope::UIL_XmlDiagScope()
    : oldStructured_(xmlStructuredError),
      oldStructuredCtx_(xmlStructuredErrorContext),
      oldGeneric_(xmlGenericError),
      oldGenericCtx_(xmlGenericErrorContext)
{
    // The scope itself is passed as the context, which is how the static callback finds the object
    // whose first line it records. It must therefore stay at its address while installed.
    xmlSetStructuredErrorFunc(this, OnStructured);
    xmlSetGenericErrorFunc(this, OnGeneric);
}

UIL_XmlDiagScope::~UIL_XmlDiagScope()
{
    xmlSetStructuredErrorFunc(oldStructuredCtx_, oldStructured_);
    xmlSetGenericErrorFunc(oldGenericCtx_, oldGeneric_);
}

void UIL_XmlDiagScope::OnStructured(void *self, xmlErrorPtr error)
{
    if (error == nullptr) {
        return;
    }
    const bool warning = error->level == XML_ERR_WARNING;
    auto *scope = static_cast<UIL_XmlDiagScope *>(self);
    // Later errors are often consequences of the first, so only the first line is kept; warnings
    // do not count. Zero means none yet, so an error without a line leaves room for the next one.
    if (!warning && scope->firstLine_ == 0) {
        scope->firstLine_ = error->line;
    }
    char where[64] = "";
    if (error->line > 0) {
        (void)snprintf(where, sizeof(where), "line %d: ", error->line);
    }
    const std::string text = std::string(where) + (error->message != nullptr ? error->message : "");
    UIL_XmlDiagLine(warning ? KLS_LOG_WARN : KLS_LOG_ERROR, text.c_str());
}

void UIL_XmlDiagScope::OnGeneric(void *, const char *fmt, ...)
{
    // A longer message is cut to 511 characters, as vsnprintf keeps the last byte for the NUL.
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    (void)vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    UIL_XmlDiagLine(KLS_LOG_ERROR, text);
}

// The caller owns the returned document and releases it with xmlFreeDoc. The cause is optional and
// is written only when no document is returned.
xmlDocPtr UIL_XmlReadFile(const char *literalPath, int options, std::string *cause)
{
    const std::string path = literalPath != nullptr ? vxroot::path(literalPath) : std::string();
    std::string why;
    xmlDocPtr doc = nullptr;
    if (path.empty()) {
        why = strerror(EINVAL);
    } else if (const int fd = UTIL_FixedOpen(path.c_str(), O_RDONLY, 0, 0); fd < 0) {
        // errno is read directly after the failed open, before another call can change it; a
        // missing file gets its own cause.
        why = errno == ENOENT ? UIL_CFG_CAUSE_MISSING : UTIL_FixedOpenCause(errno);
    } else {
        /* The parser reads the descriptor judged here: given the name, it would open again
         * whatever stands there by then. */
        UIL_XmlDiagScope diag;
        // The path serves only as the document's name in messages and for relative references.
        // xmlReadFd does not close the descriptor, so it is closed here.
        doc = xmlReadFd(fd, path.c_str(), nullptr, options);
        (void)close(fd);
        if (doc == nullptr) {
            why = "not parsable";
            if (diag.FirstErrorLine() > 0) {
                why += " (line " + std::to_string(diag.FirstErrorLine()) + ")";
            }
        }
    }
    if (doc == nullptr && cause != nullptr) {
        *cause = why;
    }
    return doc;
}

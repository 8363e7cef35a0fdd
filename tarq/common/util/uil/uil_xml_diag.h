// libxml2's own diagnostics (a missing file, a parse error with its caret, an XPath error) kept
// off the terminal: while a UIL_XmlDiagScope lives they go to the trace log, and the first error's
// line is kept for the cause of a failure; and the reading of an XML file that says why it failed.
#ifndef UIL_XML_DIAG_H
#define UIL_XML_DIAG_H

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <string>

/* Routes libxml2's diagnostics on this thread to the trace log from construction to destruction;
 * the handlers in force before come back afterwards, so scopes nest. */
class UIL_XmlDiagScope {
public:
    UIL_XmlDiagScope();
    ~UIL_XmlDiagScope();
    UIL_XmlDiagScope(const UIL_XmlDiagScope &) = delete;
    UIL_XmlDiagScope &operator=(const UIL_XmlDiagScope &) = delete;

    /* Line of the first error reported in this scope (0 when it named none or none came): where
     * a file stops being well-formed, whatever the parser said after it. */
    int FirstErrorLine() const { return firstLine_; }

private:
    static void OnStructured(void *self, xmlErrorPtr error);
    static void OnGeneric(void *self, const char *fmt, ...);

    xmlStructuredErrorFunc oldStructured_;
    void *oldStructuredCtx_;
    xmlGenericErrorFunc oldGeneric_;
    void *oldGenericCtx_;
    int firstLine_ = 0;
};

/* Loads the XML file at the literal path (resolved under the root prefix) with the options, its
 * diagnostics in the trace log; only a regular file is read, and the open never waits on what
 * stands there. On failure none, and cause tells why: "missing", "not parsable (line N)", "not a
 * regular file" or the system's text of a file that cannot be read. */
xmlDocPtr UIL_XmlReadFile(const char *literalPath, int options, std::string *cause);

#endif

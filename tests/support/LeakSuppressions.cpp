// Leaks LeakSanitizer should not report in the tests.
//
// libexpat from 2.5.0-1+deb12u6 on keeps its parser alive when a handler's exception unwinds
// through XML_Parse, so XML_ParserFree no longer frees it: a few KB for each document refused from
// a handler (Poco's SAX handlers report by throwing). It is the library's own state, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libexpat.so.1\n";
}

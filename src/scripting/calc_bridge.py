# The server's link to a running LibreOffice Calc, as a helper process.
#
# The server starts it with the Python interpreter that has the UNO module
# (python3-uno) and the UNO connection string as its argument, and talks to
# it over its standard input and output: one request per line, one answer
# per line, both JSON objects.
#
#   {"op": "attach"}       -> {"state": "attached" | "no-application" |
#                                        "no-workbook" | "no-sheet"}
#   {"op": "set", "row": r, "col": c, "text": t}    -> {} or an error
#   {"op": "get", "row": r, "col": c}               -> {"text": t} or an error
#   {"op": "color", "row": r, "col": c, "index": i} -> {} or an error
#
# An error is {"error": text, "detached": true when the binding is gone}.
#   {"op": "release"}      -> {}
#
# Rows and columns are 1-based. Attaching binds the current document of the
# running Calc (without one, as in a Calc started headless, the first open
# spreadsheet document) and its active sheet; the binding stays until
# "release", even when the operator activates another sheet. The helper
# never starts LibreOffice. It ends when its input ends.
import json
import math
import sys

try:
    import uno
    from com.sun.star.connection import NoConnectException
except ImportError:
    uno = None

# The spreadsheet palette by colour index (1 to 56), as RGB.
PALETTE = [
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
]
# Colour indices that mean "no fill".
NO_FILL = (-4142, -4105, 0)

class Link:
    def __init__(self, connection):
        self.connection = connection
        self.sheet = None

    def attach(self):
        if uno is None:
            return "no-application"
        try:
            local = uno.getComponentContext()
            resolver = local.ServiceManager.createInstanceWithContext(
                "com.sun.star.bridge.UnoUrlResolver", local)
            context = resolver.resolve(
                "uno:" + self.connection + "StarOffice.ComponentContext")
            desktop = context.ServiceManager.createInstanceWithContext(
                "com.sun.star.frame.Desktop", context)
        except Exception:
            return "no-application"
        try:
            document = self.spreadsheet_document(desktop)
        except Exception:
            document = None
        if document is None:
            return "no-workbook"
        try:
            sheet = document.getCurrentController().getActiveSheet()
        except Exception:
            sheet = None
        if sheet is None:
            return "no-sheet"
        self.sheet = sheet
        return "attached"

    @staticmethod
    def spreadsheet_document(desktop):
        def is_spreadsheet(component):
            return component is not None and hasattr(component, "supportsService") and \
                component.supportsService("com.sun.star.sheet.SpreadsheetDocument")

        current = desktop.getCurrentComponent()
        if is_spreadsheet(current):
            return current
        components = desktop.getComponents().createEnumeration()
        while components.hasMoreElements():
            component = components.nextElement()
            if is_spreadsheet(component):
                return component
        return None

    def cell(self, request):
        if self.sheet is None:
            raise RuntimeError("no sheet is attached")
        return self.sheet.getCellByPosition(int(request["col"]) - 1, int(request["row"]) - 1)

    def set(self, request):
        # Typed-in semantics: "12.5" becomes a number, "=A1*2" a formula,
        # anything else text.
        self.cell(request).setFormula(request["text"])
        return {}

    def get(self, request):
        cell = self.cell(request)
        kind = cell.getType().value
        if kind == "EMPTY":
            return {"text": ""}
        # FormulaResult.VALUE: a formula whose result is a number.
        if kind == "VALUE" or (kind == "FORMULA" and cell.FormulaResultType2 == 1):
            return {"text": number_text(cell.getValue())}
        return {"text": cell.getString()}

    def color(self, request):
        index = int(request["index"])
        cell = self.cell(request)
        if index in NO_FILL:
            cell.IsCellBackgroundTransparent = True
        elif 1 <= index <= len(PALETTE):
            cell.CellBackColor = PALETTE[index - 1]
        else:
            return {"error": "there is no colour with index %d (1 to 56)" % index,
                    "detached": False}
        return {}

    def release(self, request):
        self.sheet = None
        return {}


def number_text(value):
    if math.isfinite(value) and value == int(value) and abs(value) < 1e15:
        return str(int(value))
    return repr(value)


def error_text(exception):
    message = getattr(exception, "Message", "") or str(exception)
    name = type(exception).__name__
    return "%s: %s" % (name, message) if message else name


def main():
    link = Link(sys.argv[1] if len(sys.argv) > 1 else "socket,host=localhost,port=2002;urp;")
    for line in sys.stdin:
        try:
            request = json.loads(line)
            op = request.get("op")
            if op == "attach":
                answer = {"state": link.attach()}
            elif op in ("set", "get", "color", "release"):
                try:
                    answer = getattr(link, op)(request)
                except Exception as exception:
                    # A document closed meanwhile leaves nothing to hold on to.
                    if type(exception).__name__ in ("DisposedException", "RuntimeException"):
                        link.sheet = None
                    answer = {"error": error_text(exception), "detached": link.sheet is None}
            else:
                answer = {"error": "unknown request %r" % op}
        except ValueError as exception:
            answer = {"error": "bad request: %s" % exception}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


main()

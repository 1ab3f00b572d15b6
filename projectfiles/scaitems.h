#pragma once

// Load records of the items of a screen page, one per item type. Each record
// lists its fields once, in visit(): the page reader, the page writer and
// the comparison of two records all walk that list, so they cannot disagree
// about names, formats or defaults.
//
// visit() calls, on a visitor v:
//   v.attr(element, attribute, field)  an attribute of a child element of
//                                      the "Item" (nullptr: of the "Item")
//   v.elem(element, field)             the text of a child element
// Fields are QString, int, qint64, double or bool.

#include "projectfiles/xmlnode.h"

#include <QList>
#include <QString>
#include <QVector>

// What a reader found in an item and did not know: child elements, and
// attributes of the elements it knows. Written back after the known fields.
struct XmlExtras {
    QVector<XmlNode> elements;
    // One entry per known element with unknown attributes: its name (empty
    // for the "Item" itself) and those attributes only.
    QVector<XmlNode> attributes;

    bool isEmpty() const { return elements.isEmpty() && attributes.isEmpty(); }
};

// "Geometry" and "Properties" of every item type except the text item.
struct ItemEnvelope {
    double x = 0;
    double y = 0;
    int width = 100;
    int height = 100;
    int rotation = 0;
    int zValue = 0;
    int groupZValue = 0;
    bool hFlip = false;
    bool vFlip = false;
    QString name;
    int groupId = -1;
    int layerId = 0;

    template<class V> void visit(V &v)
    {
        v.attr("Geometry", "X", x);
        v.attr("Geometry", "Y", y);
        v.attr("Geometry", "W", width);
        v.attr("Geometry", "H", height);
        v.attr("Geometry", "Rot", rotation);
        v.attr("Geometry", "ZVAL", zValue);
        v.attr("Geometry", "GZVAL", groupZValue);
        v.attr("Geometry", "HFlip", hFlip);
        v.attr("Geometry", "VFlip", vFlip);
        v.attr("Properties", "Name", name);
        v.attr("Properties", "GroupId", groupId);
        v.attr("Properties", "LayerId", layerId);
    }
};

// The common part of a block as the page tree lists it: its uid and the
// texts that tell where it is and what it shows.
struct BlockLoadData_t {
    int id = -1;
    QString name;
    QString type;
    QString componentUid;
    QString pageFunction;
    QString pageName;
    QString fileName;

    BlockLoadData_t() = default;
    BlockLoadData_t(const BlockLoadData_t &) = default;
    BlockLoadData_t(BlockLoadData_t &&) noexcept = default;
    BlockLoadData_t &operator=(const BlockLoadData_t &) = default;
    BlockLoadData_t &operator=(BlockLoadData_t &&) noexcept = default;
    void init() { *this = BlockLoadData_t(); }
};

// A graphic block ("ScadaObject"), usually an instance of a component.
struct ScadaObjectLoadData_t {
    static constexpr const char *typeName = "ScadaObject";
    enum TagSlot {
        TagImage,
        TagLabel,
        TagWidth,
        TagHeight,
        TagPosX,
        TagPosY,
        TagRotAngle,
        TagTextColor,
        TagMaskColor,
        TagMaskOpacity,
        TagEventTarget,
        TagCustomProperty1,
        TagSlotCount = TagCustomProperty1 + 7
    };
    static const char *const tagSlotNames[TagSlotCount];

    ItemEnvelope envelope;
    int uid = -1;
    QString type;
    // Tag ids, -1 for none.
    int tagIds[TagSlotCount] = {
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    QString macroText;
    QString tooltip;
    bool weblinkActive = false;
    QString weblink;
    bool limitsActive = false;
    double lowLimit = 0;
    double highLimit = 100;
    double labelOffsetX = 0;
    double labelOffsetY = 0;
    QString labelStyleSheet = QStringLiteral("font: 22px \"Arial\";");
    QString labelText;
    int eventType = 0;
    QString eventAction;
    double userConst1 = 0;
    QString pageFunction;
    double userConst2 = 0;
    bool showChildAlarms = true;
    bool closeWindowOnClicked = false;
    QString componentUid;
    int indexOrder = 0;
    XmlExtras extras;

    // A number shown as the block's label.
    static QString labelNumber(double value) { return QString::asprintf("%.3f", value); }

    template<class V> void visit(V &v)
    {
        envelope.visit(v);
        v.attr("Properties", "Uid", uid);
        v.attr("Properties", "Type", type);
        for (int i = 0; i < TagSlotCount; ++i)
            v.attr("TagIDs", tagSlotNames[i], tagIds[i]);
        v.elem("MacroText", macroText);
        v.elem("Tooltip", tooltip);
        v.elem("weblinkActive", weblinkActive);
        v.elem("weblink", weblink);
        v.elem("limitsActive", limitsActive);
        v.elem("lowLimit", lowLimit);
        v.elem("highLimit", highLimit);
        v.elem("lofx", labelOffsetX);
        v.elem("lofy", labelOffsetY);
        v.elem("labelStyleSheet", labelStyleSheet);
        v.elem("labelText", labelText);
        v.elem("eventType", eventType);
        v.elem("eventAction", eventAction);
        v.elem("userConst1", userConst1);
        v.elem("pageFunction", pageFunction);
        v.elem("userConst2", userConst2);
        v.elem("showChildAlarms", showChildAlarms);
        v.elem("closeWindowOnClicked", closeWindowOnClicked);
        v.elem("componentUid", componentUid);
        v.attr(nullptr, "indexOrder", indexOrder);
    }
};

// A text; the only type without "Geometry": its position is in elements.
struct TextItemLoadData_t {
    static constexpr const char *typeName = "TextItem";
    QString text;
    double posX = 0;
    double posY = 0;
    QString textColor = QStringLiteral("#000000");
    QString bgColor = QStringLiteral("#FFFFFF");
    bool drawPaper = false;
    int alignment = 1;
    int zValue = 0;
    int groupZValue = 0;
    QString svgElement;
    int textSize = 10;
    int textPixelSize = -1;
    QString family = QStringLiteral("Arial");
    bool bold = false;
    bool italic = false;
    bool underlined = false;
    double width = 0;
    double height = 0;
    QString name;
    int groupId = -1;
    int layerId = 0;
    XmlExtras extras;

    template<class V> void visit(V &v)
    {
        v.elem("ItemText", text);
        v.elem("ItemPosX", posX);
        v.elem("ItemPosY", posY);
        v.elem("TextColor", textColor);
        v.elem("BgColor", bgColor);
        v.elem("DrawPaper", drawPaper);
        v.elem("Alignment", alignment);
        v.elem("ZVal", zValue);
        v.elem("GZVal", groupZValue);
        v.elem("SvgElement", svgElement);
        v.elem("TextSize", textSize);
        v.elem("TextPixelSize", textPixelSize);
        v.elem("Family", family);
        v.elem("IsBold", bold);
        v.elem("IsItalic", italic);
        v.elem("IsUnderlined", underlined);
        v.elem("Width", width);
        v.elem("Height", height);
        v.attr("Properties", "Name", name);
        v.attr("Properties", "GroupId", groupId);
        v.attr("Properties", "LayerId", layerId);
    }
};

// A schedule of tags; "TagIDs" holds the ids separated by ",".
struct ScheduleItemLoadData_t {
    static constexpr const char *typeName = "ScheduleItem";
    ItemEnvelope envelope;
    QList<int> tagIds;
    XmlExtras extras;

    template<class V> void visit(V &v)
    {
        envelope.visit(v);
        v.elem("TagIDs", tagIds);
    }
};

// One series of a real-time chart.
struct ChartSeries_t {
    ChartSeries_t() = default;
    ChartSeries_t(int tag, int style, const QString &color)
        : tagId(tag)
        , lineStyle(style)
        , lineColor(color)
    {
    }

    int tagId = -1;
    int lineStyle = 1;
    QString lineColor = QStringLiteral("#FF0000");
    // Attributes of its "TagData" element that this reader does not know.
    QVector<XmlNode::Attribute> otherAttributes;
};

struct RealTimeChartItemLoadData_t {
    static constexpr const char *typeName = "RTChartItem";
    ItemEnvelope envelope;
    QList<ChartSeries_t> series;
    QString bgColor = QStringLiteral("#FFF");
    QString textColor = QStringLiteral("#000");
    QString plotAreaColor = QStringLiteral("#F9F3F7");
    bool showLegend = true;
    bool followLastValue = true;
    bool showDescription = false;
    bool rescaleValueAxis = true;
    int showLastSeconds = 60;
    double upperLimit = 100;
    double lowerLimit = 0;
    int chartViewType = 0;
    int chartType = 0;
    QString chartTitle;
    bool animated = false;
    int legendAlignment = 0;
    int chartOrientation = 0;
    int legendFontSize = 8;
    int axisFontSize = 8;
    XmlExtras extras;

    template<class V> void visit(V &v)
    {
        envelope.visit(v);
        v.elem("TagIDs", series);
        v.elem("BgColor", bgColor);
        v.elem("TxtColor", textColor);
        v.elem("PaColor", plotAreaColor);
        v.elem("ShowLegend", showLegend);
        v.elem("FollowLastVal", followLastValue);
        v.elem("ShowDescription", showDescription);
        v.elem("RescaleValAxis", rescaleValueAxis);
        v.elem("ShowLastSeconds", showLastSeconds);
        v.elem("UpperLimit", upperLimit);
        v.elem("LowerLimit", lowerLimit);
        v.elem("ChartViewType", chartViewType);
        v.elem("ChartType", chartType);
        v.elem("ChartTitle", chartTitle);
        v.elem("IsAnimated", animated);
        v.elem("LegendAlignment", legendAlignment);
        v.elem("ChartOrientation", chartOrientation);
        v.elem("LegendFontSize", legendFontSize);
        v.elem("AxisFontSize", axisFontSize);
    }
};

// A text showing a value computed from the tag history (the single-value
// request of the report manager).
struct DbQueryTextItemLoadData_t {
    static constexpr const char *typeName = "DbqTextItem";
    ItemEnvelope envelope;
    QString bgColor = QStringLiteral("#000");
    QString textColor = QStringLiteral("#FFF");
    QString labelText = QStringLiteral("Val is ");
    int textPixelSize = 12;
    int reportUnit = 0;
    int reportType = 0;
    int reportTag = -1;
    int updateInterval = 60;
    int timeFactor = 1;
    QString labelStyleSheet = QStringLiteral("font: 12px \"Arial\"; color: rgb(0, 0, 0);");
    double labelOffsetX = 0;
    double labelOffsetY = 0;
    XmlExtras extras;

    template<class V> void visit(V &v)
    {
        envelope.visit(v);
        v.elem("bgColor", bgColor);
        v.elem("txtColor", textColor);
        v.elem("labelText", labelText);
        v.elem("txtPixelSize", textPixelSize);
        v.elem("reportUnit", reportUnit);
        v.elem("reportType", reportType);
        v.elem("reportTag", reportTag);
        v.elem("updateInterval", updateInterval);
        v.elem("timeFactor", timeFactor);
        v.elem("labelStyleSheet", labelStyleSheet);
        v.elem("lofx", labelOffsetX);
        v.elem("lofy", labelOffsetY);
    }
};

struct TableCell_t {
    QString text;
    QString font = QStringLiteral("Arial,-1,10");
    QString textColor = QStringLiteral("#000000");
    int alignment = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    // Attributes of its "CellText" element that this reader does not know.
    QVector<XmlNode::Attribute> otherAttributes;
};

struct TableData_t {
    int width = 0;
    int height = 0;
    QString styleSheet;
    QList<int> columnWidths;
    QList<QList<TableCell_t>> rows;
    // Elements of "TableData" that this reader does not know.
    QVector<XmlNode> otherElements;
};

struct TableItemLoadData_t {
    static constexpr const char *typeName = "TableItem";
    ItemEnvelope envelope;
    TableData_t table;
    XmlExtras extras;

    template<class V> void visit(V &v)
    {
        envelope.visit(v);
        v.elem("TableData", table);
    }
};

struct GaugeItemLoadData_t {
    static constexpr const char *typeName = "GaugeItem";
    ItemEnvelope envelope;
    QString foreground = QStringLiteral("#FFF");
    QString ledGlowColor = QStringLiteral("#0000ff");
    QString ledColor = QStringLiteral("#ffffff");
    QString background1 = QStringLiteral("#4D4D4D");
    QString background2 = QStringLiteral("#000000");
    int gaugeStyle = 0;
    bool thresholdEnabled = false;
    double threshold = 80;
    double maxValue = 100;
    double minValue = 0;
    bool numericIndicatorEnabled = true;
    int precision = 0;
    int precisionNumeric = 1;
    int steps = 10;
    QString units = QStringLiteral("Celsius");
    QString label = QStringLiteral("Temperature");
    double endAngle = 50;
    double startAngle = 230;
    int tagId = -1;
    QString tooltip;
    XmlExtras extras;

    template<class V> void visit(V &v)
    {
        envelope.visit(v);
        v.elem("Foreground", foreground);
        v.elem("LedGlowColor", ledGlowColor);
        v.elem("LedColor", ledColor);
        v.elem("Background1", background1);
        v.elem("Background2", background2);
        v.elem("GaugeStyle", gaugeStyle);
        v.elem("ThresholdEnabled", thresholdEnabled);
        v.elem("Threshold", threshold);
        v.elem("MaxValue", maxValue);
        v.elem("MinValue", minValue);
        v.elem("NumericIndicatorEnabled", numericIndicatorEnabled);
        v.elem("Precision", precision);
        v.elem("PrecisionNumeric", precisionNumeric);
        v.elem("Steps", steps);
        v.elem("Units", units);
        v.elem("Label", label);
        v.elem("EndAngle", endAngle);
        v.elem("StartAngle", startAngle);
        v.elem("TagId", tagId);
        v.elem("Tooltip", tooltip);
    }
};

struct ImageItemLoadData_t {
    static constexpr const char *typeName = "ImageItem";
    ItemEnvelope envelope;
    QString imageFile = QStringLiteral("placeholder_image.png");
    XmlExtras extras;

    template<class V> void visit(V &v)
    {
        envelope.visit(v);
        v.elem("ImageFile", imageFile);
    }
};

struct WebFrameItemLoadData_t {
    static constexpr const char *typeName = "WebFrameItem";
    // Shown until the operator sets an address.
    static const QString defaultWeblink;
    ItemEnvelope envelope;
    QString weblink = defaultWeblink;
    XmlExtras extras;

    template<class V> void visit(V &v)
    {
        envelope.visit(v);
        v.elem("Weblink", weblink);
    }
};

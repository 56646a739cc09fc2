// Records as CSV rows and JSON objects, numbers written exactly as the stream printed them.
// JSON has no infinities or NaNs: those values are written as the strings "inf", "-inf",
// "nan" and "-nan".
#ifndef QUARVEL_TOOLS_VIEW_RECORD_TEXT_H
#define QUARVEL_TOOLS_VIEW_RECORD_TEXT_H

#include <string>

#include "stream_parser.h"

namespace quarvel::view {

// kind,record,offset,index,score,accuracy,identity,v0,...,v128 (to v255 with the mirror),text
std::string csv_header(stream::BinRange bins);
std::string csv_row(const stream::Record& record, stream::BinRange bins);
// other,,offset,,,,,...,"text" (the text quoted, its quotes doubled)
std::string csv_row(const stream::OtherLine& line, stream::BinRange bins);

// {"kind":"detection","record":15,"offset":20301,"index":3,"score":118.250,"accuracy":100,
//  "values":[...]}, the values of the bins in range
std::string json_record(const stream::Record& record, stream::BinRange bins);
// {"kind":"violation","type":"grammar","offset":...,"record":...,"context":...,"expected":...,
//  "found":...,"text":"byte ...: expected ..., found ..."}
std::string json_violation(const stream::Violation& violation);
// {"kind":"other","offset":20301,"length":25,"text":"ALARM: machine changed"}
std::string json_other_line(const stream::OtherLine& line);

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_RECORD_TEXT_H

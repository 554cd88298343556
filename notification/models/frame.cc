// The HTML frame shared by every mail: the fixed head with its style
// sheet, the mail's own HTML, and the fixed close.
#include "notification/models/mail.h"

namespace notification {

// 2,836 bytes, from the leading line break to "<body>".
const std::string_view kFrameHead = R"FRAME(
<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <meta http-equiv="X-UA-Compatible" content="ie=edge">
  <title>Zerin Notification</title>
  <style>
  html,
  body {
    height: 100%;
    width: 100%;
    padding: 0;
    margin: 0;
    background-color: white;
    color: #333333;
    -webkit-user-select: none;
    -moz-user-select: none;
    -ms-user-select: none;
    user-select: none;
  }

  table,
  th,
  td {
    border: 1px solid black;
    text-align: center;
  }

  table {
    width: 360px;
    border-collapse: collapse;
  }

  th,
  td {
    height: 30px;
    line-height: 30px;
    width: 50%;
    border-color: #e9e9e9;
  }

  .zerin-main {
    width: 510px;
    height: 600px;
    margin: 0 auto;
    border: 1px solid #e5e5e5;
  }

  .zerin-main-img {
    margin: 20px 50px 10px;
  }

  .first-line {
    width: 100%;
    border: none;
    height: 1px;
    background: linear-gradient(to right, #29c4fd, #4b95ff);
  }

  .zerin-main-body {
    padding: 24px 50px;
  }

  .body-hello {
    font-family: PingFang-SC-Medium, sans-serif;
    font-size: 18px;
    color: #333333;
  }

  .body-hello-ext {
    font-family: PingFang-SC-Regular, sans-serif;
    margin-top: 16px;
    font-size: 16px;
    color: #0078d7;
  }

  .body-table {
    margin-top: 26px;
    font-size: 14px;
    color: #333333;
  }

  .body-table-left {
    font-family: PingFang-SC-Medium, sans-serif;
    font-weight: 500;
    border-right: none;
  }

  .body-table-right {
    font-family: PingFang-SC-Regular, sans-serif;
    color: #757575;
    border-left: none;
  }

  .body-notes {
    margin-top: 34px;
    font-size: 14px;
    font-weight: 300;
    color: #b1b1b1;
    width: 360px;
  }

  .body-title {
    font-family: PingFang-SC-Medium, sans-serif;
    font-size: 18px;
    color: #0078d7;
  }

  .body-content {
    font-family: PingFang-SC-Regular, sans-serif;
    margin-top: 16px;
    font-size: 16px;
  }

  .body-content-1 {
    margin-top: 8px;
    margin-bottom: 260px;
  }

  .body-button,
  .body-button-url {
    overflow: hidden;
    width: auto;
    padding: 6px 12px;
    font-size: 14px;
    color: #ffffff;
    background-color: #2196F3;
    text-align: center;
    margin-top: 30px;
    text-decoration: none;
  }

  .body-button {
    display: inline-block;
    margin-bottom: 80px;
  }

  .body-button-url {
    margin-bottom: -20px;
  }

  .last-line {
    margin-top: 56px;
    margin-bottom: 10px;
    width: 410px;
    border: none;
    height: 1px;
    background: #e5e5e5;
  }

  .body-zerin {
    font-family: PingFang-SC-Regular, sans-serif;
    font-size: 18px;
    color: #757575;
  }

  blockquote {
    display: block;
    margin-top: 15px;
    margin-left: 8px;
    color: #999c9f;
  }
  </style>
</head>
<body>)FRAME";

const std::string_view kFrameClose = "\n</body>\n</html>\n";

// Joins the three parts byte for byte and escapes nothing, so the inner HTML has to be ready for
// the body element when it arrives. For template mails GetHTML has already escaped the values;
// buildMail passes its output straight in. An empty inner still gives a complete page of 2,853
// bytes.
std::string MailFrame(std::string_view inner) {
  std::string out;
  // The exact final size is reserved first, so the three appends need no further allocation. An
  // inner part of 1,000 bytes reserves 2,836 + 1,000 + 17 = 3,853.
  out.reserve(kFrameHead.size() + inner.size() + kFrameClose.size());
  // The order matters: the head ends right after its opening body tag, and the close supplies the
  // matching end tags.
  out.append(kFrameHead).append(inner).append(kFrameClose);
  return out;
}

}  // namespace notification

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>monitor::AlarmDesk</name>
    <message>
        <source>高高</source>
        <translation>HH</translation>
    </message>
    <message>
        <source>高</source>
        <translation>H</translation>
    </message>
    <message>
        <source>低</source>
        <translation>L</translation>
    </message>
    <message>
        <source>低低</source>
        <translation>LL</translation>
    </message>
    <message>
        <source>变化率</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>断线</source>
        <translation>Sensor break</translation>
    </message>
    <message>
        <source>过时</source>
        <translation>Stale</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No answer</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>恢复</source>
        <translation>Cleared</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Acknowledged</translation>
    </message>
    <message>
        <source>搁置</source>
        <translation>Shelved</translation>
    </message>
    <message>
        <source>取消搁置</source>
        <translation>Unshelved</translation>
    </message>
    <message>
        <source>未确认</source>
        <translation>unacknowledged</translation>
    </message>
    <message>
        <source>已确认</source>
        <translation>acknowledged</translation>
    </message>
    <message>
        <source>已恢复，未确认</source>
        <translation>cleared, unacknowledged</translation>
    </message>
</context>
<context>
    <name>monitor::AlarmDialog</name>
    <message>
        <source>报警设置</source>
        <translation>Alarm settings</translation>
    </message>
    <message>
        <source>站</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>高高限</source>
        <translation>HH limit</translation>
    </message>
    <message>
        <source>高限</source>
        <translation>H limit</translation>
    </message>
    <message>
        <source>低限</source>
        <translation>L limit</translation>
    </message>
    <message>
        <source>低低限</source>
        <translation>LL limit</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>次要</source>
        <translation>Minor</translation>
    </message>
    <message>
        <source>主要</source>
        <translation>Major</translation>
    </message>
    <message>
        <source>严重</source>
        <translation>Critical</translation>
    </message>
    <message>
        <source>启用</source>
        <translation>On</translation>
    </message>
    <message>
        <source>%1 值</source>
        <translation>%1 value</translation>
    </message>
    <message>
        <source>%1 级别</source>
        <translation>%1 severity</translation>
    </message>
    <message>
        <source>死区</source>
        <translation>Deadband</translation>
    </message>
    <message>
        <source>越限后，值回到限值以内超过死区才恢复</source>
        <translation>A raised limit clears only once the value is back past the limit by the deadband</translation>
    </message>
    <message>
        <source>报警延时 (秒)</source>
        <translation>On delay (s)</translation>
    </message>
    <message>
        <source>条件持续这么久才报警</source>
        <translation>The condition must hold this long before it is raised</translation>
    </message>
    <message>
        <source>恢复延时 (秒)</source>
        <translation>Off delay (s)</translation>
    </message>
    <message>
        <source>条件消失这么久才恢复</source>
        <translation>The condition must be gone this long before it clears</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>存入报警文件并立即使用</source>
        <translation>Save to the alarm file and use it at once</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>已保存</source>
        <translation>Saved</translation>
    </message>
</context>
<context>
    <name>monitor::AlarmPage</name>
    <message>
        <source>无法写入报警事件记录:
%1</source>
        <translation>Cannot write the alarm event log:
%1</translation>
    </message>
    <message>
        <source>无法读取报警文件: %1</source>
        <translation>Cannot read the alarm file: %1</translation>
    </message>
    <message>
        <source>选择报警文件</source>
        <translation>Choose alarm file</translation>
    </message>
    <message>
        <source>报警文件 (*.json);;所有文件 (*)</source>
        <translation>Alarm files (*.json);;All files (*)</translation>
    </message>
    <message>
        <source>保存报警文件</source>
        <translation>Save alarm file</translation>
    </message>
    <message>
        <source>报警文件 (*.json)</source>
        <translation>Alarm files (*.json)</translation>
    </message>
    <message>
        <source>未保存</source>
        <translation>Not saved</translation>
    </message>
    <message>
        <source>无法保存: %1</source>
        <translation>Cannot save: %1</translation>
    </message>
    <message>
        <source>报警文件</source>
        <translation>Alarm file</translation>
    </message>
    <message>
        <source>选择…</source>
        <translation>Choose…</translation>
    </message>
    <message>
        <source>选择报警文件 (与 qv64k-cli 相同的格式)</source>
        <translation>Choose an alarm file (the same format as qv64k-cli)</translation>
    </message>
    <message>
        <source>编辑…</source>
        <translation>Edit…</translation>
    </message>
    <message>
        <source>按通道编辑限值、死区和延时，存入报警文件</source>
        <translation>Edit limits, deadband and delays per channel, saved to the alarm file</translation>
    </message>
    <message>
        <source>报警声音</source>
        <translation>Alarm sound</translation>
    </message>
    <message>
        <source>新报警出现时响铃</source>
        <translation>Ring when a new alarm is raised</translation>
    </message>
    <message>
        <source>当前报警</source>
        <translation>Active alarms</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Acknowledge</translation>
    </message>
    <message>
        <source>确认所选的报警</source>
        <translation>Acknowledge the selected alarm</translation>
    </message>
    <message>
        <source>全部确认</source>
        <translation>Acknowledge all</translation>
    </message>
    <message>
        <source>最近事件</source>
        <translation>Recent events</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>站</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>条件</source>
        <translation>Condition</translation>
    </message>
    <message>
        <source>值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>限值</source>
        <translation>Limit</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>事件</source>
        <translation>Event</translation>
    </message>
    <message>
        <source>未选择 (不监视报警)</source>
        <translation>None chosen (no alarms watched)</translation>
    </message>
</context>
<context>
    <name>monitor::BusOverview</name>
    <message>
        <source>正常</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>异常 %1</source>
        <translation>Exception %1</translation>
    </message>
    <message>
        <source> (自 %1)</source>
        <translation> (since %1)</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No answer</translation>
    </message>
    <message>
        <source>应答错误</source>
        <translation>Bad reply</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>站</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>往返(ms)</source>
        <translation>Round trip (ms)</translation>
    </message>
    <message>
        <source>超时</source>
        <translation>Time-outs</translation>
    </message>
    <message>
        <source>点击一行: 实时和配置页切换到该站
*: 过时的值</source>
        <translation>Click a row: the Live and Configuration pages switch to that station
*: stale value</translation>
    </message>
    <message>
        <source>过时</source>
        <translation>Stale</translation>
    </message>
    <message>
        <source>最近 %1 ms, p95 %2 ms</source>
        <translation>Last %1 ms, p95 %2 ms</translation>
    </message>
    <message>
        <source>请求 %1, 应答 %2</source>
        <translation>Requests %1, replies %2</translation>
    </message>
    <message>
        <source>%1 报警，未确认</source>
        <translation>%1 alarm, unacknowledged</translation>
    </message>
    <message>
        <source>%1 报警，已确认</source>
        <translation>%1 alarm, acknowledged</translation>
    </message>
    <message>
        <source>%1 已恢复，未确认</source>
        <translation>%1 cleared, unacknowledged</translation>
    </message>
</context>
<context>
    <name>monitor::CalibrateDialog</name>
    <message>
        <source>合格</source>
        <translation>Passed</translation>
    </message>
    <message>
        <source>传感器故障</source>
        <translation>Sensor fault</translation>
    </message>
    <message>
        <source>读数波动超差</source>
        <translation>Readings spread too wide</translation>
    </message>
    <message>
        <source>偏移超出范围</source>
        <translation>Offset out of range</translation>
    </message>
    <message>
        <source>验证未通过</source>
        <translation>Check failed</translation>
    </message>
    <message>
        <source>通道未启用</source>
        <translation>Channel off</translation>
    </message>
    <message>
        <source>通信错误</source>
        <translation>Communication error</translation>
    </message>
    <message>
        <source>故障</source>
        <translation>Fault</translation>
    </message>
    <message>
        <source>校准 — 站号 %1</source>
        <translation>Calibration — station %1</translation>
    </message>
    <message>
        <source>把传感器放入已知温度的参考源（冰水、干体炉），稳定后开始。只写偏移，K 和 B 不会改动。</source>
        <translation>Put the sensors into a reference of known temperature (ice water, a dry-block calibrator) and start once they are steady. Only the offsets are written; K and B stay as they are.</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>参考温度</source>
        <translation>Reference</translation>
    </message>
    <message>
        <source>读数次数</source>
        <translation>Readings</translation>
    </message>
    <message>
        <source>允许偏差</source>
        <translation>Tolerance</translation>
    </message>
    <message>
        <source>记录文件</source>
        <translation>Record file</translation>
    </message>
    <message>
        <source>不保存记录</source>
        <translation>No record kept</translation>
    </message>
    <message>
        <source>浏览...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>开始校准</source>
        <translation>Start calibration</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>校准前平均</source>
        <translation>Mean before</translation>
    </message>
    <message>
        <source>偏移 前→后</source>
        <translation>Offset before → after</translation>
    </message>
    <message>
        <source>校准后平均</source>
        <translation>Mean after</translation>
    </message>
    <message>
        <source>通道：%1</source>
        <translation>Channels: %1</translation>
    </message>
    <message>
        <source>正在校准...</source>
        <translation>Calibrating...</translation>
    </message>
    <message>
        <source>未写</source>
        <translation>not written</translation>
    </message>
    <message>
        <source>通信错误：%1</source>
        <translation>Communication error: %1</translation>
    </message>
    <message>
        <source>%1 个通道中 %2 个合格</source>
        <translation>%2 of %1 channels passed</translation>
    </message>
    <message>
        <source>；记录未保存：%1</source>
        <translation>; record not kept: %1</translation>
    </message>
    <message>
        <source>记录文件无法写入，未校准：%1</source>
        <translation>The record file cannot be written, nothing calibrated: %1</translation>
    </message>
    <message>
        <source>通道</source>
        <comment>the column of the results</comment>
        <translation>Channel</translation>
    </message>
</context>
<context>
    <name>monitor::ConfigEdit</name>
    <message>
        <source>无校验</source>
        <translation>None</translation>
    </message>
    <message>
        <source>奇校验</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>偶校验</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>开启</source>
        <translation>On</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>请从 %1 中选择</source>
        <translation>choose one of %1</translation>
    </message>
    <message>
        <source>请选择 %1 或 %2</source>
        <translation>choose %1 or %2</translation>
    </message>
    <message>
        <source>请选择 %1、%2 或 %3</source>
        <translation>choose %1, %2 or %3</translation>
    </message>
    <message>
        <source>传感器类型</source>
        <translation>Sensor type</translation>
    </message>
    <message>
        <source>通道使能</source>
        <translation>Enabled</translation>
    </message>
    <message>
        <source>偏移值</source>
        <translation>offset</translation>
    </message>
    <message>
        <source>K值</source>
        <translation>K</translation>
    </message>
    <message>
        <source>B值</source>
        <translation>B</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>请输入 -12.8 到 12.7 之间的数</source>
        <translation>enter a number from -12.8 to 12.7</translation>
    </message>
    <message>
        <source>请输入 0 到 65535 之间的整数</source>
        <translation>enter a whole number from 0 to 65535</translation>
    </message>
    <message>
        <source>请输入 1 到 247 之间的整数</source>
        <translation>enter a whole number from 1 to 247</translation>
    </message>
    <message>
        <source>请选择 1 或 2</source>
        <translation>choose 1 or 2</translation>
    </message>
</context>
<context>
    <name>monitor::ConfigPage</name>
    <message>
        <source>传感器类型</source>
        <translation>Sensor type</translation>
    </message>
    <message>
        <source>通道使能</source>
        <translation>Enabled</translation>
    </message>
    <message>
        <source>偏移值(°C)</source>
        <translation>Offset (°C)</translation>
    </message>
    <message>
        <source>K值</source>
        <translation>K</translation>
    </message>
    <message>
        <source>B值</source>
        <translation>B</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>读取全部</source>
        <translation>Read all</translation>
    </message>
    <message>
        <source>写入修改</source>
        <translation>Write changes</translation>
    </message>
    <message>
        <source>保存到文件</source>
        <translation>Save to file</translation>
    </message>
    <message>
        <source>从文件载入</source>
        <translation>Load from file</translation>
    </message>
    <message>
        <source>校准</source>
        <translation>Calibrate</translation>
    </message>
    <message>
        <source>模块总线参数</source>
        <translation>Module bus settings</translation>
    </message>
    <message>
        <source>黄色: 已修改, 尚未写入
红色: 写入后读回不符</source>
        <translation>Yellow: changed, not written yet
Red: read back otherwise after writing</translation>
    </message>
    <message>
        <source>站 %1</source>
        <translation>Station %1</translation>
    </message>
    <message>
        <source>请先连接</source>
        <translation>Connect first</translation>
    </message>
    <message>
        <source>正在读取…</source>
        <translation>Reading…</translation>
    </message>
    <message>
        <source>读取失败: %1</source>
        <translation>Reading failed: %1</translation>
    </message>
    <message>
        <source>已读取全部配置</source>
        <translation>Whole configuration read</translation>
    </message>
    <message>
        <source>没有修改</source>
        <translation>Nothing changed</translation>
    </message>
    <message>
        <source>正在写入 %1 项…</source>
        <translation>Writing %1 values…</translation>
    </message>
    <message>
        <source>已写入 %1 项</source>
        <translation>%1 values written</translation>
    </message>
    <message>
        <source>，读回失败: %1</source>
        <translation>, reading back failed: %1</translation>
    </message>
    <message>
        <source>，%1 项读回不符 (红色)</source>
        <translation>, %1 read back otherwise (red)</translation>
    </message>
    <message>
        <source>；%1: %2</source>
        <translation>; %1: %2</translation>
    </message>
    <message>
        <source>；%1 项未写入: %2</source>
        <translation>; %1 not written: %2</translation>
    </message>
    <message>
        <source>、</source>
        <comment>between the names of a list</comment>
        <translation>, </translation>
    </message>
    <message>
        <source>没有可保存的配置，请先读取全部</source>
        <translation>No configuration to save: read all first</translation>
    </message>
    <message>
        <source>保存配置</source>
        <translation>Save configuration</translation>
    </message>
    <message>
        <source>配置文件 (*.json)</source>
        <translation>Configuration files (*.json)</translation>
    </message>
    <message>
        <source>无法保存配置:
%1</source>
        <translation>Cannot save the configuration:
%1</translation>
    </message>
    <message>
        <source>已保存到 %1</source>
        <translation>Saved to %1</translation>
    </message>
    <message>
        <source>载入配置</source>
        <translation>Load configuration</translation>
    </message>
    <message>
        <source>无法载入配置:
%1</source>
        <translation>Cannot load the configuration:
%1</translation>
    </message>
    <message>
        <source>已载入，%1 项与模块不同，按“写入修改”写入</source>
        <translation>Loaded: %1 values differ from the module; “Write changes” writes them</translation>
    </message>
    <message>
        <source>已载入，与模块相同</source>
        <translation>Loaded: the same as the module</translation>
    </message>
    <message>
        <source>未连接：先连接模块再校准</source>
        <translation>Not connected: connect to the module before calibrating</translation>
    </message>
    <message>
        <source>校准记录 (已有的文件将被续写)</source>
        <translation>Calibration record (an existing file is continued)</translation>
    </message>
    <message>
        <source>校准记录 (*.jsonl);;所有文件 (*)</source>
        <translation>Calibration records (*.jsonl);;All files (*)</translation>
    </message>
    <message>
        <source>模块读回: %1</source>
        <translation>The module read back: %1</translation>
    </message>
    <message>
        <source>写入未被接受</source>
        <translation>The write was not accepted</translation>
    </message>
    <message>
        <source>已修改, 尚未写入</source>
        <translation>Changed, not written yet</translation>
    </message>
</context>
<context>
    <name>monitor::ConnectionBar</name>
    <message>
        <source>或输入 mbtcp://主机:端口</source>
        <translation>or type mbtcp://host:port</translation>
    </message>
    <message>
        <source>选择串口, 或输入网络端口: mbtcp://主机:端口 (Modbus TCP 网关) 或 tcp://主机:端口 (串口服务器)</source>
        <translation>Choose a port, or type a network line: mbtcp://host:port (a Modbus TCP gateway) or tcp://host:port (a serial device server)</translation>
    </message>
    <message>
        <source>网络端口有误: %1</source>
        <translation>Bad network line: %1</translation>
    </message>
    <message>
        <source>没有串口“%1”: 请从列表中选择, 或输入 mbtcp://主机:端口 或 tcp://主机:端口</source>
        <translation>No port “%1”: choose one of the list, or type mbtcp://host:port or tcp://host:port</translation>
    </message>
    <message>
        <source>无校验</source>
        <translation>None</translation>
    </message>
    <message>
        <source>奇校验</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>偶校验</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>尽快</source>
        <translation>At once</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>正在轮询</source>
        <translation>Polling</translation>
    </message>
    <message>
        <source>模块无应答</source>
        <translation>Module does not answer</translation>
    </message>
    <message>
        <source>串口断开，每秒重试</source>
        <translation>Port lost, retrying every second</translation>
    </message>
    <message>
        <source>正在自动查找</source>
        <translation>Searching</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>站点</source>
        <translation>Stations</translation>
    </message>
    <message>
        <source>周期</source>
        <translation>Period</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>需要监视的设备的站地址</source>
        <translation>Station address of the module to watch</translation>
    </message>
    <message>
        <source>如 1,5,9 或 1-16</source>
        <translation>e.g. 1,5,9 or 1-16</translation>
    </message>
    <message>
        <source>轮询多个站: 站地址列表; 留空则只轮询上面的站地址</source>
        <translation>Poll several stations: a list of addresses; empty polls only the station above</translation>
    </message>
    <message>
        <source>扫描站点</source>
        <translation>Scan stations</translation>
    </message>
    <message>
        <source>在所选串口和速率下查找应答的站地址 1~247</source>
        <translation>Find the stations 1 to 247 that answer on the chosen port and speed</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Find module</translation>
    </message>
    <message>
        <source>在 COM1~COM16 上查找模块的速率，再查找该速率下的站地址</source>
        <translation>Find the module’s speed on COM1 to COM16, then its stations at that speed</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>%1 (无权打开)</source>
        <translation>%1 (no permission)</translation>
    </message>
    <message>
        <source>无权打开 %1 (请将用户加入 dialout 组)</source>
        <translation>No permission to open %1 (add the user to the dialout group)</translation>
    </message>
    <message>
        <source>没有可用的串口</source>
        <translation>No port available</translation>
    </message>
    <message>
        <source>站点列表有误: “%1” (站地址 1~247, 如 1,5,9 或 1-16)</source>
        <translation>Bad station list: “%1” (stations 1 to 247, e.g. 1,5,9 or 1-16)</translation>
    </message>
    <message>
        <source>正在查找: COM%1 %2 站 %3</source>
        <translation>Searching: COM%1 %2 station %3</translation>
    </message>
    <message>
        <source>正在查找: COM%1 %2</source>
        <translation>Searching: COM%1 %2</translation>
    </message>
    <message>
        <source>自动查找已取消</source>
        <translation>Search cancelled</translation>
    </message>
    <message>
        <source>无法打开 COM%1</source>
        <translation>Cannot open COM%1</translation>
    </message>
    <message>
        <source>未找到模块 (COM1~COM16)</source>
        <translation>No module found (COM1 to COM16)</translation>
    </message>
    <message>
        <source>找到: COM%1, %2 bit/s (未找到站地址)</source>
        <translation>Found: COM%1, %2 bit/s (no station found)</translation>
    </message>
    <message>
        <source>找到: COM%1, %2 bit/s, 站地址 %3</source>
        <translation>Found: COM%1, %2 bit/s, stations %3</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>只监听</source>
        <translation>Listen only</translation>
    </message>
    <message>
        <source>不发送任何数据, 只显示另一个主站 (如可编程控制器) 读到的温度</source>
        <translation>Sends nothing: shows only the temperatures that another master (a PLC, say) reads</translation>
    </message>
    <message>
        <source>正在监听</source>
        <translation>Listening</translation>
    </message>
    <message>
        <source>正在监听, 尚未听到温度读取</source>
        <translation>Listening, no temperature read heard yet</translation>
    </message>
</context>
<context>
    <name>monitor::DiagnosePage</name>
    <message>
        <source>时长(秒):</source>
        <translation>Duration (s):</translation>
    </message>
    <message>
        <source>诊断时长(秒)</source>
        <translation>Diagnosis duration (s)</translation>
    </message>
    <message>
        <source>开始诊断</source>
        <translation>Run the diagnosis</translation>
    </message>
    <message>
        <source>轮询所连接的各站一段时间，找出线路慢或出错的原因；其间暂停轮询</source>
        <translation>Polls the connected stations for a while to find why the line is slow or failing; polling waits meanwhile</translation>
    </message>
    <message>
        <source>诊断结论</source>
        <translation>Diagnosis verdict</translation>
    </message>
    <message>
        <source>诊断详情</source>
        <translation>Diagnosis details</translation>
    </message>
    <message>
        <source>结论：%1</source>
        <translation>Verdict: %1</translation>
    </message>
    <message>
        <source>正在诊断，约 %1 秒…</source>
        <translation>Diagnosing, about %1 s…</translation>
    </message>
    <message>
        <source>尚未诊断</source>
        <translation>Not diagnosed yet</translation>
    </message>
</context>
<context>
    <name>monitor::Language</name>
    <message>
        <source>zh</source>
        <comment>code of the language of this translation</comment>
        <translation>en</translation>
    </message>
</context>
<context>
    <name>monitor::LivePage</name>
    <message>
        <source>1 分钟</source>
        <translation>1 minute</translation>
    </message>
    <message>
        <source>10 分钟</source>
        <translation>10 minutes</translation>
    </message>
    <message>
        <source>1 小时</source>
        <translation>1 hour</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>时间窗口</source>
        <translation>Window</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>图表存为 PNG 图片，所示时间窗口内的数据存为 CSV 文件 (列与记录文件相同)</source>
        <translation>Saves the chart as a PNG picture and the data of the time window shown as a CSV file (the columns of the log file)</translation>
    </message>
    <message>
        <source>对比</source>
        <translation>Compare</translation>
    </message>
    <message>
        <source>把另一站的一个通道画在趋势图上 (黑色虚线)</source>
        <translation>Draws a channel of another station on the trend chart (black dashed line)</translation>
    </message>
    <message>
        <source>站%1</source>
        <translation>Stn %1</translation>
    </message>
    <message>
        <source>不对比</source>
        <translation>None</translation>
    </message>
    <message>
        <source>显示全部 16 条曲线</source>
        <translation>Show all 16 lines</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>None</translation>
    </message>
    <message>
        <source>隐藏全部曲线</source>
        <translation>Hide every line</translation>
    </message>
    <message>
        <source>站%1 %2</source>
        <translation>Stn %1 %2</translation>
    </message>
    <message>
        <source>代码 %1</source>
        <translation>Code %1</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>%1 (过时)</source>
        <translation>%1 (stale)</translation>
    </message>
    <message>
        <source>最低 %1  最高 %2</source>
        <translation>Min %1  Max %2</translation>
    </message>
    <message>
        <source>最低 --  最高 --</source>
        <translation>Min --  Max --</translation>
    </message>
    <message>
        <source>趋势</source>
        <comment>start of an exported file&apos;s name</comment>
        <translation>trend</translation>
    </message>
    <message>
        <source>导出图表 (PNG)</source>
        <translation>Export the chart (PNG)</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG pictures (*.png)</translation>
    </message>
    <message>
        <source>无法保存图表:
%1</source>
        <translation>Cannot save the chart:
%1</translation>
    </message>
    <message>
        <source>导出数据 (CSV)</source>
        <translation>Export the data (CSV)</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>图表已导出到 %1</source>
        <translation>Chart exported to %1</translation>
    </message>
    <message>
        <source>无法保存数据:
%1</source>
        <translation>Cannot save the data:
%1</translation>
    </message>
    <message>
        <source>已导出 %1 和 %2 (%3 行)</source>
        <translation>Exported %1 and %2 (%3 rows)</translation>
    </message>
    <message>
        <source>，只含最近 %1 个周期</source>
        <translation>, only the last %1 cycles</translation>
    </message>
    <message>
        <source>CH%1：%2 已恢复，未确认</source>
        <translation>CH%1: %2 cleared, unacknowledged</translation>
    </message>
    <message>
        <source>CH%1：%2 报警，未确认</source>
        <translation>CH%1: %2 alarm, unacknowledged</translation>
    </message>
    <message>
        <source>CH%1：%2 报警，已确认</source>
        <translation>CH%1: %2 alarm, acknowledged</translation>
    </message>
</context>
<context>
    <name>monitor::MonitorWindow</name>
    <message>
        <source>实时</source>
        <translation>Live</translation>
    </message>
    <message>
        <source>配置</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>总览</source>
        <translation>Overview</translation>
    </message>
    <message>
        <source>%1，正在连接…</source>
        <translation>%1, connecting…</translation>
    </message>
    <message>
        <source>型号 %1   固件 %2   通道 %3</source>
        <translation>Model %1   Firmware %2   Channels %3</translation>
    </message>
    <message>
        <source>型号 --</source>
        <translation>Model --</translation>
    </message>
    <message>
        <source>   模块温度 %1</source>
        <translation>   Module temperature %1</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>   站地址 %1</source>
        <translation>   Station %1</translation>
    </message>
    <message>
        <source>QV64K/P/M 实时监视</source>
        <translation>QV64K/P/M Live Monitor</translation>
    </message>
    <message>
        <source>报警</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>无法记录报警事件:
%1</source>
        <translation>Cannot log the alarm events:
%1</translation>
    </message>
    <message>
        <source>正在连接 %1 …</source>
        <translation>Connecting to %1 …</translation>
    </message>
    <message>
        <source>诊断</source>
        <translation>Diagnosis</translation>
    </message>
</context>
<context>
    <name>monitor::StatusLine</name>
    <message>
        <source>清零</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>计数、断线次数和各通道的最低/最高值重新开始</source>
        <translation>Starts the counters, the disconnections and each channel’s min/max afresh</translation>
    </message>
    <message>
        <source>停止记录</source>
        <translation>Stop log</translation>
    </message>
    <message>
        <source>开始记录</source>
        <translation>Start log</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>已连接 %1:%2:%3</source>
        <translation>Connected %1:%2:%3</translation>
    </message>
    <message>
        <source>%1  断线 %2 次   请求 %3  应答 %4  超时 %5  CRC错误 %6  异常 %7   往返 最近 %8 ms 平均 %9 ms p95 %10 ms   刷新 %11 次/秒</source>
        <translation>%1  Disconnections %2   Requests %3  Replies %4  Time-outs %5  CRC errors %6  Exceptions %7   Round trip last %8 ms mean %9 ms p95 %10 ms   Refresh %11/s</translation>
    </message>
    <message>
        <source>记录到文件 (已有的文件将被续写)</source>
        <translation>Log to file (an existing file is continued)</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>记录到 %1</source>
        <translation>Logging to %1</translation>
    </message>
    <message>
        <source>记录停止: %1</source>
        <translation>Log stopped: %1</translation>
    </message>
    <message>
        <source>无法记录到文件:
%1</source>
        <translation>Cannot log to the file:
%1</translation>
    </message>
</context>
<context>
    <name>monitor::TrendView</name>
    <message>
        <source>距最新数据 (秒)</source>
        <translation>Before the newest data (s)</translation>
    </message>
    <message>
        <source>距最新数据 (分钟)</source>
        <translation>Before the newest data (min)</translation>
    </message>
    <message>
        <source>距最新数据 (小时)</source>
        <translation>Before the newest data (h)</translation>
    </message>
    <message>
        <source>趋势图</source>
        <translation>Trend chart</translation>
    </message>
    <message>
        <source>暂无数据</source>
        <translation>No data yet</translation>
    </message>
    <message>
        <source>温度 (°C)</source>
        <translation>Temperature (°C)</translation>
    </message>
    <message>
        <source>数值 (%1)</source>
        <translation>Value (%1)</translation>
    </message>
</context>
</TS>

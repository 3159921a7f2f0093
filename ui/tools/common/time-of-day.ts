// The Map's "Drawn" line writes its time as every other time is written.
export { formatTime as timeOfDay } from '../../lib/format';
